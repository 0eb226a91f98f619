#!/usr/bin/env bash
# ThreadSanitizer run of a multi-threaded query and cancel workload: builds the driver with
# -fsanitize=thread in build-tsan, starts the emulator, and runs bench/tsan_cancel.py (threads that
# query, fetch and cancel on shared and separate connections) through unixODBC with the TSan runtime
# preloaded. Any data race report fails the run. Not part of the timed CI path: it takes minutes.
# The sanitizer's reports go straight to the terminal (pytest captures only what Python prints: a
# report written to a captured stderr is lost when the run stops on it), and a crash anywhere, in
# the driver manager too, is reported with its stack by the sanitizer rather than by Python's fault
# handler, which shows only the Python frames.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${JOBS:-4}"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j"$jobs" --target kelvaneodbc
# intercept_tls_get_addr=0: this runtime (gcc 12's) guesses the size of a thread's new TLS block of
# the dlopen'ed library from a header that glibc 2.19 put before blocks at page offset 16. glibc
# now takes those blocks from malloc, with no such header, so for a block that lands at that offset
# the runtime reads a neighbouring allocation as the header and clears the shadow of whatever range
# it names: a SEGV in MemoryRangeSet under __tls_get_addr, on the first thread-local access of a new
# thread, about once in 20 one-minute runs. The blocks come from the sanitizer's malloc, which
# clears their shadow itself, so nothing is lost by not intercepting.
LD_PRELOAD="$(gcc -print-file-name=libtsan.so)" \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0 handle_segv=1 allow_user_segv_handler=0 intercept_tls_get_addr=0 suppressions=$here/bench/tsan.supp" \
  KELVANE_BUILD_DIR="$here/build-tsan" /usr/bin/python3 -m pytest -q -p no:cacheprovider -p no:faulthandler --capture=sys \
  bench/tsan_cancel.py "$@"
