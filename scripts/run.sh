#!/usr/bin/env bash
# Builds the release program and starts it on the built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/tambrelo "$@"
