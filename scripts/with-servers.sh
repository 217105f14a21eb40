#!/usr/bin/env bash
# Runs a command with the test servers up, as scripts/test.sh runs the suite:
#
#   scripts/with-servers.sh BUILD_DIR COMMAND...
#
# e.g. scripts/with-servers.sh build/ci ctest --test-dir build/ci -L gui -R Screens
# The midi tests want JACK_DEFAULT_SERVER="$TAMBRELO_JACK_SERVER" in front.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/with-servers.sh BUILD_DIR COMMAND..." >&2; exit 64; }
cd "$(dirname "$0")/.."
build="$(realpath "$1")"
shift
# shellcheck source=scripts/test-servers.sh
source scripts/test-servers.sh
status=0
"$@" || status=$?
exit $status
