#!/bin/sh
# Start-to-first-paint and memory after 10 s idle: the launcher's window against a bare WebKitGTK
# window showing the same embedded page; then the quit while a launch is being prepared (≤ 1 s). Usage: bench/shell_startup.sh [BUILD_DIR] [ROUNDS]
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
ROUNDS="${2:-5}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$BUILD" morvex morvex-fixture morvex-bare-webview bench_shell_startup >/dev/null
exec "$BUILD/bench_shell_startup" "$ROUNDS"
