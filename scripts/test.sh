#!/usr/bin/env bash
# The whole test run: installs what is missing, builds the driver, runs the unit tests, the same
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that go through
# the unixODBC driver manager against the local emulators.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

bash scripts/install-deps.sh

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

echo "== unit tests"
(cd build && ctest --output-on-failure -j"$jobs" -L unit)

echo "== unit tests with sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON -DKELVANE_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target kelvane_unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -L unit)

echo "== other ctest targets (fuzz smoke, C client)"
(cd build && ctest --output-on-failure -j"$jobs" -LE 'unit|odbc')

echo "== ODBC tests through the driver manager"
if [ -d tests/odbc ] && ls tests/odbc/test_*.py >/dev/null 2>&1; then
  KELVANE_BUILD_DIR="$here/build" /usr/bin/python3 -m pytest -q tests/odbc
else
  echo "no ODBC tests yet"
fi
