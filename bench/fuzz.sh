#!/bin/bash
# Builds the fuzz targets (clang 19 with libFuzzer, AddressSanitizer and UBSan) and runs each for a
# set time, then prints executions, coverage and findings per target.
#
#   bench/fuzz.sh [target ...]        all targets under fuzz/ when none are named
#   FUZZ_SECONDS=60                   run time per target
#   FUZZ_RUNS=N                       stop a target after N executions instead (FUZZ_SECONDS stays its cap)
#   FUZZ_PARALLEL=2                   targets run at once (one core each); a free core takes the next
#   FUZZ_BUILD=build/fuzz             build folder; corpora grow in $FUZZ_BUILD/corpus/<target>,
#                                     findings land in $FUZZ_BUILD/findings/<target>/
# A finding is a crash, a hang (over 1 s for one input), a leak or running out of memory
# (over 2 GiB); the run exits non-zero when any target has one.
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH="${FUZZ_SECONDS:-60}"
RUNS="${FUZZ_RUNS:--1}"
PARALLEL="${FUZZ_PARALLEL:-2}"
BUILD="${FUZZ_BUILD:-build/fuzz}"

if ! command -v clang++-19 >/dev/null 2>&1 || [ ! -d /usr/lib/llvm-19/lib/clang/19/lib/linux ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    echo "fuzz: installing clang-19 and libclang-rt-19-dev"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang-19 libclang-rt-19-dev
fi

LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19 $LAUNCHER >/dev/null

if [ "$#" -gt 0 ]; then
    TARGETS="$*"
else
    TARGETS=$(for f in fuzz/*.cpp; do basename "$f" .cpp; done)
fi
BUILD_TARGETS=$(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done)
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "${FUZZ_JOBS:-4}" --target $BUILD_TARGETS

run_one() {
    t="$1"
    corpus="$BUILD/corpus/$t"
    findings="$BUILD/findings/$t"
    mkdir -p "$corpus" "$findings"
    # The committed seeds are read, never written: new inputs go to the build's corpus.
    "$BUILD/fuzz_$t" -max_total_time="$SECONDS_EACH" -runs="$RUNS" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$t" \
        >"$BUILD/log-$t.txt" 2>&1 || true
}

mkdir -p "$BUILD/findings"
running=0
for t in $TARGETS; do
    if [ "$running" -ge "$PARALLEL" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_one "$t" &
    running=$((running + 1))
done
wait

status=0
printf '%-16s %12s %8s %8s %10s  %s\n' target executions exec/s cov features findings
for t in $TARGETS; do
    log="$BUILD/log-$t.txt"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    found=$(find "$BUILD/findings/$t" -type f | sed 's|.*/||' | tr '\n' ' ')
    if [ -z "$execs" ]; then found="$found(no final stats: see $log)"; fi
    if [ -n "$found" ]; then status=1; fi
    printf '%-16s %12s %8s %8s %10s  %s\n' "$t" "${execs:--}" "${speed:--}" "${cov:--}" "${ft:--}" "${found:-none}"
done
exit $status
