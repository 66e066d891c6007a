#!/bin/sh
# Times the import of a 3,000-file .mxpack through morvex-invoke and counts its file syncs; the
# reference is `unzip` of the same pack followed by one `sync`, measured in the same run.
# Usage: bench/import_pack.sh [build folder]   (default: build/release)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
ninja -C "$build" morvex-invoke >/dev/null
work=$(mktemp -d /tmp/morvex-bench-import.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$work/pack.mxpack" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("instance.json", '{"name":"Bench","minecraftVersion":"1.20.1","loader":"vanilla"}')
    for i in range(3000):
        z.writestr(f"config/d{i % 50}/f{i}.cfg", os.urandom(2048))
PY

now() { date +%s.%N; }
best_import=""
for n in 1 2 3; do
  home=$work/home$n
  mkdir -p "$home"
  sync
  s=$(now)
  HOME=$home MORVEX_SECRET_BACKEND=file "$build/morvex-invoke" cmd_import_instance \
    "{\"srcPath\":\"$work/pack.mxpack\"}" >/dev/null 2>&1
  e=$(now)
  t=$(awk "BEGIN{printf \"%.3f\", $e - $s}")
  if [ -z "$best_import" ] || awk "BEGIN{exit !($t < $best_import)}"; then best_import=$t; fi
done
files=$(find "$work/home1" -path '*minecraft/config/*' -type f | wc -l)

best_ref=""
for n in 1 2 3; do
  rm -rf "$work/ref"
  sync
  s=$(now)
  unzip -q "$work/pack.mxpack" -d "$work/ref"
  sync
  e=$(now)
  t=$(awk "BEGIN{printf \"%.3f\", $e - $s}")
  if [ -z "$best_ref" ] || awk "BEGIN{exit !($t < $best_ref)}"; then best_ref=$t; fi
done

syncs="n/a"
if command -v strace >/dev/null 2>&1; then
  mkdir -p "$work/home-trace"
  HOME=$work/home-trace MORVEX_SECRET_BACKEND=file strace -f -c -e trace=fsync,fdatasync,syncfs,sync \
    -o "$work/trace" "$build/morvex-invoke" cmd_import_instance "{\"srcPath\":\"$work/pack.mxpack\"}" >/dev/null 2>&1 || true
  syncs=$(awk '$NF ~ /^(fsync|fdatasync|syncfs|sync)$/ {n += $4} END {print n + 0}' "$work/trace")
fi

echo "pack: $(du -h "$work/pack.mxpack" | cut -f1), $files files imported"
echo "import (best of 3):     ${best_import} s"
echo "unzip + sync (best of 3): ${best_ref} s"
echo "sync calls in one import: $syncs"
