# The desktop program `morvex` (GTK 3 + WebKitGTK 4.1 + ayatana tray), its front end embedded as a
# Brotli table built from ui/dist (or the shell's fixture page while there is no front-end build),
# and `morvex-fixture`, the same program with the fixture page, for the shell's tests.
pkg_check_modules(SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)

set(SHELL_DIR ${CMAKE_SOURCE_DIR}/src/shell)
set(SHELL_GEN ${CMAKE_BINARY_DIR}/shell_gen)
file(MAKE_DIRECTORY ${SHELL_GEN})

add_executable(embed_assets ${SHELL_DIR}/tools/embed_assets.cpp)
target_include_directories(embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(embed_assets PRIVATE morvex_lib PkgConfig::BROTLI OpenSSL::Crypto)

# embed_table(NAME DIR): NAME() returns the table of the files below DIR.
function(embed_table name dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  add_custom_command(
    OUTPUT ${SHELL_GEN}/${name}.cpp ${SHELL_GEN}/${name}.bin
    COMMAND embed_assets ${name} ${dir} ${SHELL_GEN}/${name}.cpp ${SHELL_GEN}/${name}.bin
    DEPENDS embed_assets ${files}
    COMMENT "Embedding ${dir} as ${name}"
    VERBATIM)
endfunction()

set(SHELL_FIXTURE_PAGE ${CMAKE_SOURCE_DIR}/tests/fixtures/shell/page)
# Another front-end build can be embedded instead (a build folder of its own, beside others' work).
set(MORVEX_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist CACHE PATH "Front-end build to embed")
file(GLOB UI_DIST_FILES CONFIGURE_DEPENDS ${MORVEX_UI_DIST}/*)
if(EXISTS ${MORVEX_UI_DIST}/index.html)
  set(SHELL_APP_PAGE ${MORVEX_UI_DIST})
else()
  set(SHELL_APP_PAGE ${SHELL_FIXTURE_PAGE})
endif()
embed_table(app_assets ${SHELL_APP_PAGE})
embed_table(fixture_assets ${SHELL_FIXTURE_PAGE})

# The parts without GTK (asset table, policy, origin checks), also linked by test_shell.
add_library(morvex_shell STATIC ${SHELL_DIR}/assets.cpp ${SHELL_DIR}/config.cpp ${SHELL_DIR}/extension_dir.cpp ${SHELL_GEN}/fixture_assets.cpp)
target_link_libraries(morvex_shell PUBLIC morvex_core)
set_source_files_properties(${SHELL_GEN}/fixture_assets.cpp PROPERTIES OBJECT_DEPENDS ${SHELL_GEN}/fixture_assets.bin)

# The page process's extension (page/memory.cpp), embedded too: the program writes it out at start,
# so it always matches the program, wherever the program was copied or updated to.
pkg_check_modules(PAGE_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
set(PAGE_EXTENSION_DIR ${CMAKE_BINARY_DIR}/page_extension)
add_library(morvex_page_memory MODULE ${SHELL_DIR}/page/memory.cpp)
target_link_libraries(morvex_page_memory PRIVATE PkgConfig::PAGE_EXTENSION ${CMAKE_DL_LIBS})
# Never with the sanitizers: it is loaded into the engine's own program, which has no sanitizer runtime.
set_target_properties(morvex_page_memory PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PAGE_EXTENSION_DIR}
  PREFIX "" OUTPUT_NAME morvex-page-memory COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")
add_custom_command(
  OUTPUT ${SHELL_GEN}/page_extension_assets.cpp ${SHELL_GEN}/page_extension_assets.bin
  COMMAND embed_assets page_extension_assets ${PAGE_EXTENSION_DIR} ${SHELL_GEN}/page_extension_assets.cpp
          ${SHELL_GEN}/page_extension_assets.bin
  DEPENDS embed_assets morvex_page_memory
  COMMENT "Embedding the page's extension"
  VERBATIM)
set_source_files_properties(${SHELL_GEN}/page_extension_assets.cpp PROPERTIES OBJECT_DEPENDS
  ${SHELL_GEN}/page_extension_assets.bin)

add_library(morvex_shell_gtk OBJECT
  ${SHELL_DIR}/app.cpp ${SHELL_DIR}/state.cpp ${SHELL_DIR}/window.cpp ${SHELL_DIR}/serve.cpp
  ${SHELL_DIR}/navigation.cpp ${SHELL_DIR}/services.cpp ${SHELL_DIR}/bridge.cpp ${SHELL_DIR}/tray.cpp
  ${SHELL_GEN}/page_extension_assets.cpp)
target_link_libraries(morvex_shell_gtk PUBLIC morvex_shell PkgConfig::SHELL_GTK)

add_executable(morvex ${SHELL_DIR}/main.cpp ${SHELL_GEN}/app_assets.cpp)
set_source_files_properties(${SHELL_GEN}/app_assets.cpp PROPERTIES OBJECT_DEPENDS ${SHELL_GEN}/app_assets.bin)
target_link_libraries(morvex PRIVATE morvex_shell_gtk morvex_shell PkgConfig::SHELL_GTK)

add_executable(morvex-fixture ${SHELL_DIR}/fixture_main.cpp)
target_link_libraries(morvex-fixture PRIVATE morvex_shell_gtk morvex_shell PkgConfig::SHELL_GTK)

# Benchmark baseline (bench/shell_startup.cpp): a bare WebKitGTK window with the same page.
add_executable(morvex-bare-webview ${SHELL_DIR}/tools/bare_webview.cpp ${SHELL_GEN}/app_assets.cpp)
target_link_libraries(morvex-bare-webview PRIVATE morvex_shell PkgConfig::SHELL_GTK)

# Test helper for the shell's drag-and-drop test.
add_executable(morvex-test-drag-source ${CMAKE_SOURCE_DIR}/tests/fixtures/shell/drag_source.cpp)
target_link_libraries(morvex-test-drag-source PRIVATE PkgConfig::SHELL_GTK)

# Test helper for the tray's test: a StatusNotifier watcher that can come and go.
add_executable(morvex-test-sni-watcher ${CMAKE_SOURCE_DIR}/tests/fixtures/shell/sni_watcher.cpp)
target_link_libraries(morvex-test-sni-watcher PRIVATE PkgConfig::SHELL_GTK)
