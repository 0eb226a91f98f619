#!/usr/bin/env bash
# The whole test run: installs what is missing, builds the driver, runs the unit tests, the same
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, builds the Debian package,
# checks that a library-only build configures, and runs the tests that go through the unixODBC
# driver manager against the local emulators (among them the package's library, unpacked into a
# private folder).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

bash scripts/install-deps.sh

echo "== build"
# Configured for /usr: the Debian package is made from this build.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TESTS=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j"$jobs"

echo "== unit tests"
(cd build && ctest --output-on-failure -j"$jobs" -L unit)

echo "== unit tests with sanitizers"
# The benchmarks are configured (not built): the ODBC tests below run their C block-fetch client.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON -DKELVANE_BENCH=ON >/dev/null
cmake --build build-asan -j"$jobs" --target kelvane_unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -L unit)

echo "== ODBC tests against the AddressSanitizer/UndefinedBehaviorSanitizer build of the library"
# The sanitizer build uses the default compiler (gcc), so gcc's runtimes are preloaded: Python and
# the other programs that load the driver are not built with the sanitizers (tests/odbc/childenv.py
# hands the preload on to them). Leak checking stays off (the interpreter keeps its memory to the
# end); every other report fails the run. The package holds the regular build and is tested below.
# One after another they take long (the instrumented library is slow and many tests wait on
# stalled peers), so they run on four pytest-xdist workers, each with its own emulators. Only what
# they load or run is built: the library, the test engine and a C client linked to it, the library
# with the scripted dialog host, the C clients for block fetch, and the dialog helper (the tests of
# a helper that cannot open its display run it; the tests on Xvfb run against the regular build).
cmake --build build-asan -j"$jobs" --target kelvaneodbc kelvanetestengine kit_cclient kit_direct \
  kelvaneodbc_scripted kelvane_query_client kelvane_fetch_client kelvaneodbc-dialogs
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  KELVANE_PACKAGE="" KELVANE_BUILD_DIR="$here/build-asan" /usr/bin/python3 -m pytest -q -n 4 tests/odbc

echo "== fuzz targets of replies and input (clang, instrumented library), and the clang sanitizer build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKELVANE_FUZZ=ON -DKELVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target result_text_fuzzer service_reply_fuzzer connection_string_fuzzer \
  s3_xml_fuzzer inline_rows_fuzzer storage_location_fuzzer azure_listing_fuzzer bmc_listing_fuzzer \
  opc_listing_fuzzer kelvaneodbc kelvanetestengine
(cd build-fuzz && ctest --output-on-failure -j"$jobs" -L fuzz \
  -R 'result_text|service_reply|connection_string|s3_xml|inline_rows|storage_location|azure_listing|bmc_listing|opc_listing')

echo "== other ctest targets (fuzz smoke, layer include probes, setup and S3 peers)"
(cd build && ctest --output-on-failure -j"$jobs" -LE 'unit|odbc')

echo "== Debian packages (from the build above: the driver's library, data and scripts; the dialog helper)"
rm -f build/kelvaneodbc*.deb build/kelvaneodbc*.ddeb
(cd build && cpack -G DEB >/dev/null)
# The driver's package; the helper's (kelvaneodbc-gtk_*.deb) lies beside it.
export KELVANE_PACKAGE
KELVANE_PACKAGE="$(ls "$here"/build/kelvaneodbc_*_amd64.deb)"
echo "Built $KELVANE_PACKAGE and $(ls "$here"/build/kelvaneodbc-gtk_*_amd64.deb)"

echo "== a library-only build configures with Ninja and without the test tools"
rm -rf build-libonly
cmake -S . -B build-libonly -G Ninja -DKELVANE_TESTS=OFF -DKELVANE_BENCH=OFF --no-warn-unused-cli \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
rm -rf build-libonly

echo "== ODBC tests through the driver manager"
# On four pytest-xdist workers, as above: most of the time goes to waiting on stalled peers.
if [ -d tests/odbc ] && ls tests/odbc/test_*.py >/dev/null 2>&1; then
  KELVANE_BUILD_DIR="$here/build" /usr/bin/python3 -m pytest -q -n 4 tests/odbc
else
  echo "no ODBC tests yet"
fi
