#!/bin/sh
# Installs everything the build, the tests and the benchmarks (bench/) need on Debian 12. Safe to
# run again.
set -eu
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES="
build-essential cmake ninja-build pkg-config git ca-certificates
nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev
libzip-dev libzstd-dev zlib1g-dev libbz2-dev liblzma-dev libarchive-dev
libbrotli-dev libcpp-httplib-dev libasio-dev libicu-dev libsecret-1-dev
libgtest-dev libgmock-dev
libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
openjdk-17-jdk-headless
xvfb xauth dbus-x11 dbus-daemon xdotool imagemagick x11-utils
chromium
curl unzip python3 strace
"
# Node.js: the machine's own when it has one (it may come from another repository
# that bundles npm), else Debian's.
command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs"
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

# Front-end packages, from the lock file when there is one.
if [ -f ui/package.json ]; then
    stamp=ui/node_modules/.morvex-stamp
    if [ ! -f "$stamp" ] || [ ui/package.json -nt "$stamp" ] || { [ -f ui/package-lock.json ] && [ ui/package-lock.json -nt "$stamp" ]; }; then
        if [ -f ui/package-lock.json ]; then
            (cd ui && npm ci --no-audit --no-fund)
        else
            (cd ui && npm install --no-audit --no-fund)
        fi
        touch "$stamp"
    fi
fi
mkdir -p build
touch build/.setup-done
