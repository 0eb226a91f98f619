#!/usr/bin/env bash
# End-to-end fetch benchmark, one command:
#   bash bench/e2e_fetch.sh [ROWS] [RUNS]     (default 200000 rows, about 19 MiB inline; 3 runs)
# Fetches the same generated rows of mixed types through pyodbc and through the C client with
# column-wise block fetch, from the service emulator through this driver, and from a local
# PostgreSQL through psqlODBC, and prints rows per second for each and the ratios.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
cd "$here"

# PostgreSQL and its ODBC driver serve only this benchmark.
pkgs=(postgresql odbc-postgresql)
bash "$here/scripts/apt-install-missing.sh" "${pkgs[@]}"

bench_build kelvaneodbc kelvane_fetch_client

exec /usr/bin/python3 "$here/bench/e2e_fetch.py" --build "$build" --rows "${1:-200000}" --runs "${2:-3}"
