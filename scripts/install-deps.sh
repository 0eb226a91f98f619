#!/usr/bin/env bash
# Installs everything the driver needs to build and test on Debian 12.
# Safe to run again: apt-get skips what is already installed, npm uses the lock file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

pkgs=(
  # the library (a build with -DKELVANE_TESTS=OFF needs only these)
  build-essential cmake pkg-config ninja-build
  unixodbc unixodbc-dev odbcinst
  libcurl4-openssl-dev libssl-dev rapidjson-dev
  # the Debian package (cpack -G DEB: dpkg-shlibdeps, file; its tests check it with lintian)
  dpkg-dev file lintian
  # the dialog helper (its own package, kelvaneodbc-gtk; the driver library links no toolkit)
  libgtk-3-dev
  # tests, fuzz targets and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3-pyodbc python3-pytest python3-pandas
  python3-pytest-xdist  # the ODBC tests against the sanitizer build run on several workers
  openssl sqlite3 curl
  time  # peak memory of the benchmark clients
  locales  # locale sources: a test generates de_DE.UTF-8 when the machine lacks it
  # the dialogs on a headless desktop: X server, keystrokes, accessibility, a GTK 4 application
  xvfb xauth xdotool at-spi2-core python3-pyatspi dbus fonts-dejavu-core imagemagick
  python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0
)
# Node.js and npm serve only the storage emulators; use the machine's own when it has one.
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
# The headers node's odbc package is built against (a node that ships its own headers needs none).
[ -f /usr/include/node/node.h ] || [ -f /usr/local/include/node/node.h ] || pkgs+=(libnode-dev)
bash "$here/scripts/apt-install-missing.sh" "${pkgs[@]}"

# Storage emulators for the tests, pinned in tests/fakes/package.json / package-lock.json.
if [ -f "$here/tests/fakes/package.json" ]; then
  (cd "$here/tests/fakes" && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; })
fi

# Node's odbc package for the application tests, built against unixODBC.
bash "$here/scripts/install-node-odbc.sh"
