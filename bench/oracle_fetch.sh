#!/usr/bin/env bash
# Oracle object-storage fetch benchmark, one command:
#   bash bench/oracle_fetch.sh [SIZES] [STORES]   (MiB, comma-separated, default 256,1024; bmc,opc)
# Reads results of those sizes stored in the local BMC and OPC fakes through the driver (the C
# client with column-wise block fetch) and prints rows/s and the client's peak memory per size, and
# how much the peak grows from the smallest to the largest result.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
bench_build kelvaneodbc kelvane_fetch_client
exec /usr/bin/python3 "$here/bench/oracle_fetch.py" --build "$build" --sizes "${1:-256,1024}" --stores "${2:-bmc,opc}"
