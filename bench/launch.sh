#!/usr/bin/env bash
# Launch speed against the transfer limit: a generated local mirror (manifest, one modern version,
# 60 libraries, 4,000 assets, ~170 MB) served on 127.0.0.1, at 0 and 20 ms per request.
#   cold: our launch from an empty data folder (command -> "launch:started", in-process)
#         against `curl --parallel --parallel-max 32` fetching the same files
#   warm: our launch of the installed version against a stat walk of the installed tree plus the
#         spawn of the same Java
# Usage: bench/launch.sh [build-dir]   (builds bench_launch there if needed)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
if [[ ! -x $build/bench_launch ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C "$build" bench_launch >/dev/null
fi
work=$(mktemp -d /tmp/morvex-launch-bench.XXXXXX)
server=
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
"$build/bench_launch" generate "$work/mirror"

secs() {  # runs "$@", prints elapsed seconds
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

for delay in 0 20; do
    coproc SERVE { exec "$build/bench_launch" serve "$work/mirror" "$delay"; }
    server=$SERVE_PID
    read -r port <&"${SERVE[0]}"
    sed -e "s/PORT/$port/" -e "s|OUT|$work/curl-out|" "$work/mirror/curl.cfg" >"$work/curl.cfg"
    best=
    for _ in 1 2; do
        rm -rf "$work/curl-out"
        t=$(secs curl -s --no-progress-meter --fail --create-dirs --parallel --parallel-max 32 -K "$work/curl.cfg")
        if [[ -z $best ]] || awk -v d="$t" -v b="$best" 'BEGIN { exit !(d < b) }'; then best=$t; fi
    done
    ours=$("$build/bench_launch" run "$port" 2 2>/dev/null)
    cold=$(awk '/^cold/ { print $2 }' <<<"$ours")
    warm=$(awk '/^warm/ { print $2 }' <<<"$ours")
    walk=$(awk '/^statwalk/ { print $2 }' <<<"$ours")
    printf 'delay %2s ms  cold: ours %.3f s  curl %.3f s  ratio %.2f (target <= 1.2)\n' "$delay" "$cold" "$best" \
        "$(awk -v a="$cold" -v b="$best" 'BEGIN { print a / b }')"
    printf 'delay %2s ms  warm: ours %.4f s  stat walk + spawn %.4f s  ratio %.2f (target <= 2)\n' "$delay" "$warm" \
        "$walk" "$(awk -v a="$warm" -v b="$walk" 'BEGIN { print a / b }')"
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
done
