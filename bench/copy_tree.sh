#!/bin/sh
# Compares the planned tree copy with `cp -r` on 20,000 small files and 3 large ones.
# Usage: bench/copy_tree.sh [build folder]   (default: build/release, the one `make build` makes)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
[ -f "$build/build.ninja" ] || { echo "no build in $build: run make build first, or name a build folder"; exit 2; }
ninja -C "$build" bench_copy_tree >/dev/null
work=$(mktemp -d /tmp/morvex-bench-copy.XXXXXX)
trap 'rm -rf "$work"' EXIT

src=$work/src
mkdir -p "$src"
echo "building the tree in $work ..." >&2
i=0
while [ $i -lt 200 ]; do
  d=$src/mods/d$i
  mkdir -p "$d"
  # 100 files of 1-8 KiB per folder
  head -c 800000 /dev/urandom | split -b 8000 -a 3 - "$d/f"
  i=$((i + 1))
done
for n in 1 2 3; do
  head -c 209715200 /dev/urandom >"$src/big$n.bin"
done
sync

best() {  # best of N runs of "$@" (seconds)
  b=""
  for _ in 1 2 3; do
    rm -rf "$work/dst"
    sync
    t=$("$@")
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
time_cp() {
  s=$(date +%s.%N)
  cp -r "$src" "$work/dst"
  e=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $e - $s}"
}
time_ours() { "$build/bench_copy_tree" "$src" "$work/dst" 2>/dev/null; }

files=$(find "$src" -type f | wc -l)
echo "tree: $files files, $(du -sh "$src" | cut -f1)"
cp_t=$(best time_cp)
ours_t=$(best time_ours)
cmp -s "$src/big2.bin" "$work/dst/big2.bin" && diff -rq "$src" "$work/dst" >/dev/null || { echo "copy differs" >&2; exit 1; }
echo "cp -r:         ${cp_t} s"
echo "run_tree_copy: ${ours_t} s"
awk "BEGIN{printf \"ratio:         %.2fx\n\", $ours_t / $cp_t}"
