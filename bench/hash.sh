#!/usr/bin/env bash
# Digest throughput of our hashing against sha1sum/sha512sum over 1 GB of files (8 x 128 MB).
# Usage: bench/hash.sh [build-dir]   (builds bench_hash there if needed)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
if [[ ! -x $build/bench_hash ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C "$build" bench_hash >/dev/null
fi
data=$(mktemp -d /tmp/morvex-hash-bench.XXXXXX)
trap 'rm -rf "$data"' EXIT
for i in 1 2 3 4 5 6 7 8; do
    head -c $((128 * 1024 * 1024)) /dev/urandom >"$data/f$i.bin"
done
files=("$data"/f*.bin)
cat "${files[@]}" >/dev/null  # warm the page cache so both sides read from memory

rate() {  # seconds -> MB/s for 1 GiB
    awk -v s="$1" 'BEGIN { printf "%.1f", 8 * 128 * 1048576 / s / 1e6 }'
}
secs() {  # runs "$@", prints elapsed seconds (best of 3)
    local best=
    for _ in 1 2 3; do
        local t0 t1
        t0=$(date +%s.%N)
        "$@" >/dev/null
        t1=$(date +%s.%N)
        local d
        d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
        if [[ -z $best ]] || awk -v d="$d" -v b="$best" 'BEGIN { exit !(d < b) }'; then best=$d; fi
    done
    echo "$best"
}

for algo in sha1 sha512; do
    ours=$(secs "$build/bench_hash" "$algo" "${files[@]}")
    theirs=$(secs "${algo}sum" "${files[@]}")
    # Both must agree on every digest.
    diff <("$build/bench_hash" "$algo" "${files[@]}" | tail -n +2) <("${algo}sum" "${files[@]}")
    printf '%-7s ours %8s MB/s   %ssum %8s MB/s   ratio %.2f\n' "$algo" "$(rate "$ours")" "$algo" "$(rate "$theirs")" \
        "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print b / a }')"
done
