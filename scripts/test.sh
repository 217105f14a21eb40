#!/usr/bin/env bash
# Installs what is needed, builds a preset (ci, or asan or tsan for the tests
# under a sanitizer), starts the headless servers the labelled tests need, runs
# every test and briefly runs every benchmark the preset builds.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
preset="${1:-ci}"
case "$preset" in
  ci | asan | tsan) ;;
  *) echo "usage: scripts/test.sh [ci|asan|tsan]" >&2; exit 64 ;;
esac
scripts/deps.sh

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

build="$root/build/$preset"
# shellcheck source=scripts/test-servers.sh
source scripts/test-servers.sh

status=0
# The style of every tracked file, and clang-tidy on the files changed (see
# the script for what "changed" means on a fresh clone).
if [ "$preset" = ci ]; then
  BUILD_DIR="$build" scripts/format-check.sh || status=$?
fi
ctest --preset "$preset" -j "$jobs" -LE midi || status=$?
JACK_DEFAULT_SERVER="$jack_server" ctest --preset "$preset" -j "$jobs" -L midi || status=$?

# Keep the benchmarks working; their figures are read by people, never asserted.
if [ -f "$build/benchmarks.txt" ]; then
  while read -r bench; do
    [ -n "$bench" ] || continue
    echo "== $bench"
    if ! "$build/$bench" --benchmark_min_time=0.01 >"$runtime/bench.txt" 2>&1; then
      cat "$runtime/bench.txt"
      echo "test.sh: benchmark $bench failed" >&2
      status=1
    else
      grep -v "^\*\*\*" "$runtime/bench.txt" | head -40 || true
    fi
  done <"$build/benchmarks.txt"
fi

exit $status
