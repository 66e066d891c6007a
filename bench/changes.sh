#!/bin/sh
# The cost of the data-folder and instance guards per call (with minus without, us), 1,000 calls
# each of a refused screenshot delete (cmd_delete_screenshot: the data-folder hold) and a refused
# world delete (cmd_delete_world: the instance lock as well), with and without the guards; then
# cmd_mark_working of 20 mods beside a 1.5 GB writer on the same file system against the same
# marking on a quiet disk (MORVEX_BENCH_WRITER_MB sets the writer's size).
#   bench/changes.sh [BUILD_DIR] [CALLS]   (run from the repository root); exits 1 on a missed
#   target; with MORVEX_GUARD_BEFORE="<folder us>,<instance us>" also when a guard costs over 5 % more
set -eu
BUILD=${1:-build/bench}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" bench_changes >/dev/null
DIR=$(mktemp -d /tmp/morvex-bench-changes.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
export XDG_DATA_HOME="$DIR/xdg-data" XDG_CONFIG_HOME="$DIR/xdg-config" XDG_CACHE_HOME="$DIR/xdg-cache" \
    XDG_STATE_HOME="$DIR/xdg-state" XDG_RUNTIME_DIR="$DIR/xdg-run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$BUILD/bench_changes" "$DIR" "${2:-1000}"
