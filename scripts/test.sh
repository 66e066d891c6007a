#!/bin/sh
# Runs every test suite: the C++ tests through CTest, then the front end's.
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
status=0
# The area table agrees with the includes as written and with what the compiler read and each
# object needs (the checker checks itself first, with the compiler).
{ python3 scripts/check-layers.py --self-test && python3 scripts/check-layers.py --build "$BUILD"; } || status=1
# No shared table is destroyed under threads that outlive main.
{ python3 scripts/check-statics.py --self-test && python3 scripts/check-statics.py; } || status=1
# Every staging folder at a partial name is made with the lock that tells its owner lives: the
# compiler refuses every other way, which the checker shows first; no partial name is spelled by hand.
{ python3 scripts/check-staging.py --self-test --build "$BUILD" && python3 scripts/check-staging.py; } || status=1
# The suites run as in a desktop account whose Discord and session bus listen; reaching either fails.
python3 scripts/account-sockets.py --self-test || status=1
python3 scripts/account-sockets.py ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" || status=1
if [ -f ui/package.json ]; then
    # A browser test runs the real back end's command against a refusing loopback server.
    case "$BUILD" in /*) invoke="$BUILD/morvex-invoke" ;; *) invoke="$(pwd)/$BUILD/morvex-invoke" ;; esac
    (cd ui && MORVEX_INVOKE="$invoke" npm run --silent test) || status=1
fi
exit $status
