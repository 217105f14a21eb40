#!/usr/bin/env bash
# Checks C++ sources against .clang-format and .clang-tidy.
#
#   scripts/format-check.sh FILE...        check these files
#   scripts/format-check.sh --since REV    check the files changed since the
#                                          merge-base of REV and HEAD
#   scripts/format-check.sh --all          clang-format on every tracked file
#   scripts/format-check.sh --fix-all      reformat every tracked file in place
#
# What "changed" means on a fresh clone (CI): with FORMAT_BASE set, the files
# changed since its merge-base with HEAD; without it, clang-format looks at
# every tracked file (it is fast) and clang-tidy at the files the last commit
# changed. clang-tidy reads the compile commands of BUILD_DIR (default
# build/ci; configure a preset first) and checks .cpp files only; the project
# headers they include are checked with them. NO_TIDY=1 skips clang-tidy.
# Exit status: 0 clean, 1 a file differs from the style or tidy found
# something, 64 usage.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build/ci}"
jobs="${JOBS:-$(nproc)}"

cxx_files() { grep -E '\.(cpp|hpp|h)$' || true; }

tracked_files() { git ls-files -- '*.cpp' '*.hpp' '*.h'; }

changed_since() { # changed_since <rev>: files changed since the merge-base, still present
  local base
  base="$(git merge-base "$1" HEAD)"
  git diff --name-only --diff-filter=ACMR "$base" -- | cxx_files
}

format_files=()
tidy_files=()
case "${1:-}" in
  --fix-all)
    tracked_files | xargs -r -P "$jobs" -n 40 clang-format -i --style=file
    exit 0
    ;;
  --all)
    mapfile -t format_files < <(tracked_files)
    ;;
  --since)
    [ $# -eq 2 ] || { echo "usage: scripts/format-check.sh --since REV" >&2; exit 64; }
    mapfile -t format_files < <(changed_since "$2")
    tidy_files=("${format_files[@]}")
    ;;
  -*)
    echo "usage: scripts/format-check.sh [FILE... | --since REV | --all | --fix-all]" >&2
    exit 64
    ;;
  "")
    if [ -n "${FORMAT_BASE:-}" ]; then
      mapfile -t format_files < <(changed_since "$FORMAT_BASE")
      tidy_files=("${format_files[@]}")
    else
      mapfile -t format_files < <(tracked_files)
      mapfile -t tidy_files < <(git diff --name-only --diff-filter=ACMR HEAD~1 -- 2>/dev/null | cxx_files)
    fi
    ;;
  *)
    format_files=("$@")
    tidy_files=("$@")
    ;;
esac

status=0

# clang-format: every file that would change is named.
if [ ${#format_files[@]} -gt 0 ]; then
  if ! printf '%s\n' "${format_files[@]}" |
      xargs -r -P "$jobs" -n 40 clang-format --style=file --dry-run -Werror 2>"${TMPDIR:-/tmp}/format-check.$$"; then
    grep -E '^[^ ].*: error:' "${TMPDIR:-/tmp}/format-check.$$" | cut -d: -f1 | sort -u |
      sed 's/^/format-check: differs from .clang-format: /' >&2
    echo "format-check: scripts/format-check.sh --fix-all, or clang-format -i FILE, reformats" >&2
    status=1
  fi
  rm -f "${TMPDIR:-/tmp}/format-check.$$"
fi

# clang-tidy: the .cpp files among the checked ones.
if [ -z "${NO_TIDY:-}" ]; then
  mapfile -t tidy_sources < <(printf '%s\n' "${tidy_files[@]}" | grep -E '\.cpp$' || true)
  if [ ${#tidy_sources[@]} -gt 0 ]; then
    if [ ! -f "$build_dir/compile_commands.json" ]; then
      echo "format-check: $build_dir/compile_commands.json is missing (cmake --preset ci)" >&2
      exit 1
    fi
    if ! printf '%s\n' "${tidy_sources[@]}" |
        xargs -r -P "$jobs" -n 4 clang-tidy -p "$build_dir" --quiet 2>/dev/null; then
      echo "format-check: clang-tidy found faults (above)" >&2
      status=1
    fi
  fi
fi

exit $status
