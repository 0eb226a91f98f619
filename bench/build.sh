# Sourced by the benchmark scripts: sets here and build, and brings the named targets up to date
# (configured once, then rebuilt incrementally, so a benchmark never measures a stale library).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$here/build}"
bench_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" -j4 --target "$@" >/dev/null
}
