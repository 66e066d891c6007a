#!/bin/sh
# Compares the storage report's folder measure with a plain nftw walk on a tree of 129,000 small
# files in 1,300 folders (the shape of a data folder with its libraries and assets).
# Usage: bench/storage_report.sh [build folder]   (default: build/release)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
[ -f "$build/build.ninja" ] || { echo "no build in $build: run make build first, or name a build folder"; exit 2; }
ninja -C "$build" bench_storage_report >/dev/null
work=$(mktemp -d /tmp/morvex-bench-storage.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "building the tree in $work ..." >&2
python3 - "$work/data" <<'PY'
import os, sys
root = sys.argv[1]
for a in range(13):
    for b in range(100):
        d = os.path.join(root, "assets", "objects", "%02x" % a, "%02x" % b)
        os.makedirs(d)
        for f in range(99):
            with open(os.path.join(d, "%040x" % (a * 10000 + b * 100 + f)), "wb") as out:
                out.write(b"x" * (f * 37 % 4000))
for i in range(300):
    with open(os.path.join(root, "assets", "objects", "lib%03d.jar" % i), "wb") as out:
        out.write(b"y" * 100)
PY
echo "tree: $(find "$work/data" -type f | wc -l) files" >&2
"$build/bench_storage_report" "$work/data" 7
