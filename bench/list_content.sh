#!/bin/sh
# cmd_list_content on 300 mods with sidecars and 100 resource packs: cold and warm time per call.
#   bench/list_content.sh [BUILD_DIR]   (run from the repository root)
set -eu
BUILD=${1:-build/bench}
# Timings mean something only in an optimised build.
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" bench_list_content >/dev/null
DIR=$(mktemp -d /tmp/morvex-bench-list.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
"$BUILD/bench_list_content" make "$DIR"
# A cold cache needs root; without it "cold" is the first call of a fresh process.
if sync && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then
    echo "page cache dropped"
else
    echo "page cache not dropped (no permission): cold = first call in a new process"
fi
"$BUILD/bench_list_content" run "$DIR" 100
