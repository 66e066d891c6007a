#!/bin/sh
# The configure refuses a link line outside the area table, in every form it can take: a copy of
# the project with one appended must fail to configure, naming the area, and the copy as it is
# must configure.
set -eu
src="$(cd "$1" && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/area-links-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tree"
for entry in "$src"/*; do
    name="$(basename "$entry")"
    case "$name" in build|CMakeLists.txt) ;; *) ln -s "$entry" "$tmp/tree/$name" ;; esac
done
cp "$src/CMakeLists.txt" "$tmp/tree/CMakeLists.txt"
cmake -S "$tmp/tree" -B "$tmp/whole" -G Ninja >/dev/null
failed=0
# Each row: the line appended, then the words the refusal must hold.
refused() {
    cp "$src/CMakeLists.txt" "$tmp/tree/CMakeLists.txt"
    echo "$1" >>"$tmp/tree/CMakeLists.txt"
    rm -rf "$tmp/row"
    if cmake -S "$tmp/tree" -B "$tmp/row" -G Ninja >"$tmp/out" 2>&1; then
        echo "configured, though it should be refused: $1"
        failed=1
    elif ! tr '\n' ' ' <"$tmp/out" | sed 's/  */ /g' | grep -qF "$2"; then
        echo "refused without naming it ($2): $1"
        cat "$tmp/out"
        failed=1
    fi
}
refused 'target_link_libraries(morvex_lib PUBLIC morvex_net)' 'morvex_lib links "morvex_net", which the line of "lib"'
refused 'target_link_libraries(morvex_thirdparty INTERFACE morvex_launcher)' 'reaches "morvex_launcher" through morvex_thirdparty'
refused 'target_link_libraries(morvex_thirdparty INTERFACE $<BUILD_INTERFACE:morvex_launcher>)' 'reaches "morvex_launcher" through morvex_thirdparty'
refused 'target_link_options(morvex_net INTERFACE $<TARGET_FILE:morvex_launcher>)' 'names a project library in its INTERFACE_LINK_OPTIONS'
refused 'target_link_options(morvex_thirdparty INTERFACE -lmorvex_launcher)' 'names a project library in its INTERFACE_LINK_OPTIONS'
refused 'target_precompile_headers(morvex_net PRIVATE ${CMAKE_SOURCE_DIR}/src/launcher/launcher.hpp)' 'morvex_net has a precompiled header'
refused 'target_precompile_headers(morvex_thirdparty INTERFACE ${CMAKE_SOURCE_DIR}/src/launcher/launcher.hpp)' 'has a precompiled header'
[ "$failed" -eq 0 ] && echo "refused as it should be"
exit "$failed"
