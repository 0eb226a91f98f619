#!/usr/bin/env bash
# S3 fetch benchmark, one command:
#   bash bench/s3_fetch.sh [SIZES]        (result sizes in MiB, comma-separated; default 256,1024)
# Reads results of those sizes stored in a local S3 peer through the driver (pyodbc and the C client
# with column-wise block fetch) and prints rows/s, peak memory, and per size the C client's time
# against curl downloading the same object in the same ranges: "s3 <size>: driver/download time <x>".
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$here/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j4 --target kelvaneodbc kelvane_fetch_client >/dev/null
exec /usr/bin/python3 "$here/bench/s3_fetch.py" --build "$build" --sizes "${1:-256,1024}"
