#!/usr/bin/env bash
# Builds the release program and starts it: its window opens on the desktop
# and plays through the default audio output (arguments are passed on, so a
# self-test switch runs that self-test instead).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/tambrelo "$@"
