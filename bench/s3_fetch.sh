#!/usr/bin/env bash
# S3 fetch benchmark, one command:
#   bash bench/s3_fetch.sh [SIZES]        (result sizes in MiB, comma-separated; default 256,1024)
# Reads results of those sizes stored in a local S3 peer through the driver (pyodbc and the C client
# with column-wise block fetch) and prints rows/s, peak memory, and per size the C client's time
# against curl downloading the same object in the same ranges: "s3 <size>: driver/download time <x>".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
bench_build kelvaneodbc kelvane_fetch_client
exec /usr/bin/python3 "$here/bench/s3_fetch.py" --build "$build" --sizes "${1:-256,1024}"
