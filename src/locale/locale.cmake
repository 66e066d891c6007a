# The built-in English language file: the front end's English table, embedded byte for byte in the
# form the launcher installs it (CR LF line ends, ending with a line end).
set(LOCALE_GEN ${CMAKE_BINARY_DIR}/locale_gen)
set(LOCALE_EN_US ${CMAKE_SOURCE_DIR}/ui/i18n/en-us.json)
add_custom_command(
  OUTPUT ${LOCALE_GEN}/builtin_en_us.cpp
  COMMAND ${CMAKE_COMMAND} -DIN=${LOCALE_EN_US} -DOUT=${LOCALE_GEN}/builtin_en_us.cpp
          -P ${CMAKE_SOURCE_DIR}/src/locale/embed_locale.cmake
  DEPENDS ${LOCALE_EN_US} ${CMAKE_SOURCE_DIR}/src/locale/embed_locale.cmake
  COMMENT "Embedding the built-in en-us language file"
  VERBATIM)
if(TARGET morvex_locale)
  target_sources(morvex_locale PRIVATE ${LOCALE_GEN}/builtin_en_us.cpp)
endif()
