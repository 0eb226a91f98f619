#!/usr/bin/env bash
# Decode benchmark, one command:
#   bash bench/decode.sh [MEGABYTES]      (text per kind of rows, default 128)
# Splits and converts text-heavy and number-heavy result text into bound C buffers on one core,
# from text no cache holds, beside a plain memchr splitter over the same text in the same run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
bench_build kelvane_decode_bench
exec "$build/bench/kelvane_decode_bench" "${1:-128}"
