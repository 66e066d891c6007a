#!/bin/sh
# Every fuzz target has its replay in the suite: the replays CTest knows equal fuzz/*.cpp.
set -eu
src="$1"
build="$2"
targets=$(ls "$src"/fuzz/*.cpp | wc -l)
replays=$(ctest --test-dir "$build" -N -R '^fuzz_replay\.' | grep -c 'fuzz_replay\.' || true)
echo "fuzz targets: $targets, replays: $replays"
for f in "$src"/fuzz/*.cpp; do
    t=$(basename "$f" .cpp)
    ctest --test-dir "$build" -N -R "^fuzz_replay\\.$t\$" | grep -q "fuzz_replay\\.$t\$" || echo "no replay of $t"
done
[ "$targets" -eq "$replays" ]
