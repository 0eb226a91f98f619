#!/usr/bin/env bash
# Decode benchmark, one command:
#   bash bench/decode.sh [MEGABYTES]      (text per kind of rows, default 128)
# Splits and converts text-heavy and number-heavy result text into bound C buffers on one core,
# from text no cache holds, beside a plain memchr splitter over the same text in the same run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$here/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j4 --target kelvane_decode_bench >/dev/null
exec "$build/bench/kelvane_decode_bench" "${1:-128}"
