#!/usr/bin/env bash
# Launch speed against fair references: a generated local mirror (manifest, one modern version,
# 60 libraries, 4,000 assets, ~170 MB, and a Fabric loader) served on 127.0.0.1, at 0 and 20 ms
# per request. Every launch goes through the dispatcher (command -> "launch:started", in-process),
# with the holds and locks the window's calls take.
#   cold: the median of 5 first launches, each from an empty data folder, against the median of
#         5 curl runs fetching the same files with as many transfers in flight as ours, the two
#         taken in turn
#   warm: the median of launches 2-6 in one process, as the window makes them, with a Java path
#         set, with the automatic Java choice, for a Fabric instance without a loader version, and
#         with every host stalled: a Quilt instance without a loader version, an installed Forge
#         version, an installed OptiFine version (libraries no host publishes) and the same
#         OptiFine first launched with every host refusing; against the median of a stat walk of
#         the installed tree plus the spawn of the same Java, one taken right after each of those
#         launches; beside it the first launch in a new process
#   refused: the median of 11 launches that each follow a refused one, against the 11 launches
#         just before those
#   setsid: the warm launch through a Java path that runs `exec setsid java`, against the same
#   cpu: the CPU time the launching process spends while a fork-and-exit game runs 10 s
# Targets: cold <= 1.0x curl; warm <= 2x the stat walk plus spawn in every setting; cpu <= 1 % of a core; a launch after
# a refused one at most 2 ms slower than the one before it (a ratio on a median of ~12 ms is
# noise on a loaded machine). A missed target makes the script exit non-zero.
# Usage: bench/launch.sh [build-dir]   (builds bench_launch there if needed; data go to a temporary
# folder, as do HOME and every XDG folder)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
if [[ ! -x $build/bench_launch ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" bench_launch >/dev/null
work=$(mktemp -d /tmp/morvex-launch-bench.XXXXXX)
server=
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home
for v in DATA CONFIG CACHE STATE; do
    mkdir -p "$work/xdg/${v,,}"
    export "XDG_${v}_HOME=$work/xdg/${v,,}"
done
mkdir -p "$HOME" "$work/xdg/runtime"
chmod 700 "$work/xdg/runtime"
export XDG_RUNTIME_DIR=$work/xdg/runtime
"$build/bench_launch" generate "$work/mirror"
parallel=$("$build/bench_launch" parallel)

secs() {  # runs "$@", prints elapsed seconds
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
field() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
failed=0
verdict=
check() {  # value reference limit: the ratio into $verdict; a missed target is noted
    local ratio
    ratio=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }')
    verdict="ratio $ratio (target <= $3)"
    if awk -v r="$ratio" -v l="$3" 'BEGIN { exit !(r > l) }'; then
        verdict="$verdict MISSED"
        failed=1
    fi
}
check_diff() {  # value reference limit (seconds): the difference into $verdict; a missed target is noted
    local diff
    diff=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (a - b) * 1000 }')
    verdict="difference $diff ms (target <= $(awk -v l="$3" 'BEGIN { printf "%g", l * 1000 }') ms)"
    if awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { exit !(a - b > l) }'; then
        verdict="$verdict MISSED"
        failed=1
    fi
}
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

for delay in 0 20; do
    coproc SERVE { exec "$build/bench_launch" serve "$work/mirror" "$delay"; }
    server=$SERVE_PID
    read -r port <&"${SERVE[0]}"
    sed -e "s/PORT/$port/" -e "s|OUT|$work/curl-out|" "$work/mirror/curl.cfg" >"$work/curl.cfg"
    curls=() colds=()
    for _ in 1 2 3 4 5; do
        rm -rf "$work/curl-out"
        curls+=("$(secs curl -s --no-progress-meter --fail --create-dirs --parallel --parallel-max "$parallel" -K "$work/curl.cfg")")
        rm -rf "$work/cold-home"
        colds+=("$(field first "$("$build/bench_launch" run "$port" "$work/cold-home" cold 2>/dev/null)")")
    done
    rm -rf "$work/curl-out" "$work/cold-home"
    best=$(median "${curls[@]}")
    cold=$(median "${colds[@]}")

    home=$work/launch-home
    rm -rf "$home"
    path=$("$build/bench_launch" run "$port" "$home" path 2>/dev/null)   # cold, then warm
    auto=$("$build/bench_launch" run "$port" "$home" auto 2>/dev/null)
    loader_cold=$("$build/bench_launch" run "$port" "$home" loader 2>/dev/null)   # installs the loader
    loader=$("$build/bench_launch" run "$port" "$home" loader 2>/dev/null)
    quilt=$("$build/bench_launch" run "$port" "$home" quilt 2>/dev/null)   # warm ones: every host stalled
    forge=$("$build/bench_launch" run "$port" "$home" forge 2>/dev/null)   # the same
    path_again=$("$build/bench_launch" run "$port" "$home" path 2>/dev/null)
    setsid_row=$("$build/bench_launch" run "$port" "$home" setsid 2>/dev/null)
    cpu=$("$build/bench_launch" run "$port" "$home" cpu 2>/dev/null)
    rm -rf "$work/optifine-home"   # its own: the game version is installed by the OptiFine launch alone
    optifine=$("$build/bench_launch" run "$port" "$work/optifine-home" optifine 2>/dev/null)   # warm ones: every host stalled
    rm -rf "$work/optifine-home"
    optifine_offline=$("$build/bench_launch" run "$port" "$work/optifine-home" optifine-offline 2>/dev/null)

    check "$cold" "$best" 1.0
    printf 'delay %2s ms  cold: ours median %.3f s  curl (%s in flight) median %.3f s  %s\n' "$delay" "$cold" "$parallel" \
        "$best" "$verdict"
    row() {  # label, output of the run, first launch in a new process
        local warm walk
        warm=$(field warm "$2")
        walk=$(field statwalk+spawn "$2")
        check "$warm" "$walk" 2
        printf 'delay %2s ms  warm %-28s median %s  first in a new process %s  stat walk + spawn %s  %s\n' "$delay" \
            "$1:" "$(ms "$warm")" "$([[ $3 == - ]] && echo - || ms "$3")" "$(ms "$walk")" "$verdict"
    }
    row "(Java path set)" "$path" "$(field first "$path_again")"
    row "(automatic Java)" "$auto" "$(field first "$auto")"
    row "(Fabric, no loader version)" "$loader" "$(field first "$loader")"
    row "(Quilt, every host stalled)" "$quilt" "-"
    row "(Forge, every host stalled)" "$forge" "-"
    row "(OptiFine, every host stalled)" "$optifine" "-"
    row "(OptiFine first run offline, stalled)" "$optifine_offline" "-"
    row "(exec setsid wrapper)" "$setsid_row" "$(field first "$setsid_row")"
    share=$(field cpu "$cpu")
    check "$share" 1 0.01
    printf 'delay %2s ms  launcher CPU while a fork-and-exit game runs 10 s: %s of a core  %s\n' "$delay" \
        "$(awk -v c="$share" 'BEGIN { printf "%.2f %%", c * 100 }')" "$verdict"
    printf 'delay %2s ms  Fabric install on a warm game: first launch %s\n' "$delay" "$(ms "$(field first "$loader_cold")")"
    refused=$(field refused "$path")
    before=$(field beforerefused "$path")
    check_diff "$refused" "$before" 0.002
    printf 'delay %2s ms  warm after a refused launch: median %s  just before it %s  %s\n' "$delay" "$(ms "$refused")" \
        "$(ms "$before")" "$verdict"

    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
done
exit "$failed"
