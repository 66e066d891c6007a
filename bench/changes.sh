#!/bin/sh
# The cost of the data-folder and instance guards per call (with minus without, us), 1,000 calls
# each of a refused screenshot delete (cmd_delete_screenshot: the data-folder hold) and a refused
# world delete (cmd_delete_world: the instance lock as well), with and without the guards; then
# cmd_mark_working of 20 mods beside a 1.5 GB writer on the same file system against the same
# marking on a quiet disk (MORVEX_BENCH_WRITER_MB sets the writer's size); a 300 MB data pack
# added over one of its name against cp + sync of the same file (MORVEX_BENCH_PACK_MB); a folder data pack
# replaced by one of its name beside the same writer against a quiet disk (<= 2 x); a restore
# of a setup of 30,000 config files against cp of last-good's config + mv + sync of the same
# folders, and its undo against mv + sync (<= 2 x each, MORVEX_BENCH_SETUP_FILES); then the
# folder reads (getdents64, openat, counted by strace) of a start over a data folder of 129,000
# files against the last release's start over the same folder (<= 1.2 x each).
#   bench/changes.sh [BUILD_DIR] [CALLS]   (run from the repository root); exits 1 on a missed
#   target; with MORVEX_GUARD_BEFORE="<folder us>,<instance us>" also when a guard costs over 5 % more.
#   The last release's morvex-invoke is built from its commit into BUILD_DIR/last-release, unless
#   MORVEX_LAST_RELEASE_INVOKE names one.
set -eu
BUILD=${1:-build/bench}
# The last release: the sweep then walked the data folder once, before it went through a table
# of folders matched from the root row by row.
LAST_RELEASE=b5d0abb
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" bench_changes morvex-invoke >/dev/null
DIR=$(mktemp -d /tmp/morvex-bench-changes.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
export XDG_DATA_HOME="$DIR/xdg-data" XDG_CONFIG_HOME="$DIR/xdg-config" XDG_CACHE_HOME="$DIR/xdg-cache" \
    XDG_STATE_HOME="$DIR/xdg-state" XDG_RUNTIME_DIR="$DIR/xdg-run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
missed=0
"$BUILD/bench_changes" "$DIR" "${2:-1000}" || missed=1

OLD=${MORVEX_LAST_RELEASE_INVOKE:-}
if [ -z "$OLD" ]; then
    OLD="$BUILD/last-release/build/morvex-invoke"
    if [ ! -x "$OLD" ]; then
        rm -rf "$BUILD/last-release" && mkdir -p "$BUILD/last-release"
        git archive "$LAST_RELEASE" | tar -x -C "$BUILD/last-release"
        cmake -S "$BUILD/last-release" -B "$BUILD/last-release/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
        ninja -C "$BUILD/last-release/build" morvex-invoke >/dev/null
    fi
fi
command -v strace >/dev/null || { echo "strace is missing"; exit 1; }

# A data folder of 129,000 files: game files (assets, libraries, versions) and 20 instances.
DATA="$XDG_DATA_HOME/dev.morvex.launcher"
python3 - "$DATA" <<'EOF'
import os, sys
root = sys.argv[1]
def touch(p):
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "w").close()
n = 0
for a in range(256):
    for b in range(477):
        touch(f"{root}/assets/objects/{a:02x}/{a:02x}{b:036x}"); n += 1
for g in range(100):
    for v in range(5):
        for f in range(4):
            touch(f"{root}/libraries/org/group{g}/art{v}/1.{f}/art{v}-1.{f}.jar"); n += 1
for v in range(10):
    for f in ("json", "jar"):
        touch(f"{root}/versions/1.{v}/1.{v}.{f}"); n += 1
touch(f"{root}/assets/indexes/17.json"); n += 1
for i in range(20):
    game = f"{root}/instances/i{i}/minecraft"
    for m in range(100):
        touch(f"{game}/mods/m{m}.jar"); n += 1
    for c in range(50):
        touch(f"{game}/config/c{c % 10}/c{c}.toml"); n += 1
    for w in range(3):
        touch(f"{game}/saves/W{w}/level.dat"); n += 1
        for r in range(30):
            touch(f"{game}/saves/W{w}/region/r.{r}.0.mca"); n += 1
        touch(f"{game}/saves/W{w}/datapacks/p.zip"); n += 1
print(f"data folder of {n} files", file=sys.stderr)
EOF

# The folder reads of one start (and a trivial command), waiting 4 s so that the background sweep
# ends before the process does: "<getdents64> <openat>".
reads() {
    strace -f -c -e trace=getdents64,openat -o "$DIR/strace.txt" \
        "$1" cmd_get_settings '{}' --wait-event none --timeout 4 >/dev/null 2>&1 || true
    awk '$NF=="getdents64"{g=$4} $NF=="openat"{o=$4} END{print g+0, o+0}' "$DIR/strace.txt"
}
NEW="$BUILD/morvex-invoke"
# Each binary's first start there ends cleanly; the second is counted.
"$OLD" cmd_get_settings '{}' >/dev/null 2>&1 || true
set -- $(reads "$OLD"); old_g=$1 old_o=$2
"$NEW" cmd_get_settings '{}' >/dev/null 2>&1 || true
set -- $(reads "$NEW"); new_g=$1 new_o=$2
# The counted start ended without its clean end: the next one sweeps the download folders too.
set -- $(reads "$NEW"); unclean_g=$1 unclean_o=$2
awk -v og="$old_g" -v oo="$old_o" -v ng="$new_g" -v no="$new_o" -v ug="$unclean_g" -v uo="$unclean_o" 'BEGIN {
    rg = ng / og; ro = no / oo; ok = rg <= 1.2 && ro <= 1.2
    printf "start-up sweep reads      last release %6d getdents64 %6d openat   now %6d getdents64 %6d openat   ratio %.2f / %.2f  %s\n", og, oo, ng, no, rg, ro, ok ? "ok" : "MISSED (target <= 1.2)"
    printf "                          after an unclean end %6d getdents64 %6d openat (no target)\n", ug, uo
    exit ok ? 0 : 1 }' || missed=1
exit $missed
