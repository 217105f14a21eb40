#!/usr/bin/env bash
# Builds the release program and starts it on the built-in defaults. Until the
# program has its window, it runs the runtime self-test, which plays middle C
# through the default output once the performance runtime is ready (a
# self-test switch given here that precedes it runs instead).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/tambrelo "$@" --smoke-runtime
