#!/usr/bin/env bash
# Stored results across a wide-area network, one command:
#   bash bench/wan_fetch.sh [ARGS]        (ARGS for bench/wan_fetch.py, e.g. --runs 1 --stores s3)
# Each store behind a shaper on 127.0.0.1 (25 MB/s per connection, 20 ms before each answer): a
# 1 GiB result and a folder of 1,000 files read by the C client with block fetch, against curl
# downloading the same objects on one connection and against the ideal time. See wan_fetch.py.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
bench_build kelvaneodbc kelvane_fetch_client
exec /usr/bin/python3 "$here/bench/wan_fetch.py" --build "$build" "$@"
