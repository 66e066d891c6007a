#!/bin/sh
# Builds the C++ tests with -fsanitize=address,undefined (build/asan by default) and runs them.
# Any report fails the run; leaks are reported at each test program's exit.
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/asan}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_SANITIZE=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# As in the plain run: the account's own sockets listen, and reaching one fails the run.
exec python3 scripts/account-sockets.py ctest --test-dir "$BUILD" --output-on-failure -j "${JOBS:-$(nproc)}"
