#!/bin/sh
# The configure refuses a link line outside the area table: a copy of the project with one
# appended must fail to configure, naming the area, and the copy as it is must configure.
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
echo 'target_link_libraries(morvex_lib PUBLIC morvex_net)' >>"$tmp/tree/CMakeLists.txt"
if cmake -S "$tmp/tree" -B "$tmp/upward" -G Ninja >"$tmp/out" 2>&1; then
    echo "a link of lib to net outside the table configured"
    exit 1
fi
grep -q 'morvex_lib links "morvex_net", which the line of "lib"' "$tmp/out" || { cat "$tmp/out"; exit 1; }
echo "refused as it should be"
