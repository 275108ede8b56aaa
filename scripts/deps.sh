#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are skipped, so it is cheap to run before every build.
set -eu

PACKAGES="
build-essential
cmake
make
pkg-config
git
clang-format
clang
clang-tidy
libclang-rt-14-dev
nlohmann-json3-dev
libcli11-dev
libfmt-dev
libgtest-dev
libgmock-dev
libbenchmark-dev
libutf8proc-dev
libssl-dev
libcurl4-openssl-dev
libsqlite3-dev
libpq-dev
libgoogle-perftools-dev
postgresql
libboost-dev
libhowardhinnant-date-dev
libosmium2-dev
tzdata
locales
python3
python3-aiosmtpd
openssl
nginx-light
wrk
chromium
fonts-dejavu-core
libwxgtk3.2-dev
libgtk-3-dev
libsdl2-dev
libsdl2-mixer-dev
xvfb
xauth
dbus
at-spi2-core
gir1.2-atspi-2.0
python3-pyatspi
imagemagick
xdotool
"

# Node.js runs the map builder and its tests; a machine may already have it from elsewhere.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    PACKAGES="$PACKAGES nodejs npm"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "deps: installing$missing"
    SUDO=""
    if [ "$(id -u)" != "0" ]; then
        SUDO="sudo"
    fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# The map builder's packages, exactly as its lock file names them.
MAP_TOOL="$(dirname "$0")/../tools/map"
if [ ! -d "$MAP_TOOL/node_modules" ]; then
    echo "deps: installing the map builder's npm packages"
    (cd "$MAP_TOOL" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The browser tests' packages (playwright-core drives Debian's chromium; axe-core checks the pages).
WEB_TESTS="$(dirname "$0")/../tests/web"
if [ ! -d "$WEB_TESTS/node_modules" ]; then
    echo "deps: installing the browser tests' npm packages"
    (cd "$WEB_TESTS" && npm ci --no-audit --no-fund --loglevel=error)
fi
