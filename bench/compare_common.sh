# shellcheck shell=bash
# The helpers of the compare_*.sh scripts, sourced by them.

# cpu_seconds COMMAND...: the CPU seconds (user + system) of one run of
# COMMAND, its output discarded.
cpu_seconds() {
  local TIMEFORMAT='%U %S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, p, " "); print p[1] + p[2] }'
}

# least LEAST VALUE: the lesser of LEAST (empty for none yet) and VALUE.
least() {
  if [[ -z "$1" ]] || awk -v a="$2" -v b="$1" 'BEGIN { exit !(a < b) }'; then printf '%s' "$2"; else printf '%s' "$1"; fi
}

# least_cpu RUNS COMMAND...: the least CPU seconds of RUNS runs of COMMAND.
least_cpu() {
  local runs=$1 fewest="" run
  shift
  for ((run = 0; run < runs; ++run)); do fewest=$(least "$fewest" "$(cpu_seconds "$@")"); done
  printf '%s' "$fewest"
}

# counter BENCH NAME: a counter's value from the benchmark lines on standard
# input whose name matches BENCH ("name=1.5", "name=1.5ns", "name=1.5us"),
# in ns.
counter() {
  awk -v name="$2" -v bench="$1" '$1 ~ bench {
    for (i = 2; i <= NF; ++i) if (index($i, name "=") == 1) {
      v = substr($i, length(name) + 2); scale = 1
      if (v ~ /ns$/) { sub(/ns$/, "", v) } else if (v ~ /us$/) { sub(/us$/, "", v); scale = 1000 }
      else if (v ~ /ps$/) { sub(/ps$/, "", v); scale = 0.001 } else if (v ~ /n$/) { sub(/n$/, "", v) }
      printf "%.3f\n", v * scale; exit
    }
  }'
}

# need_benchmarks BUILD NAME...: stops the calling script unless each named
# benchmark program is built under BUILD.
need_benchmarks() {
  local build=$1 b
  shift
  for b in "$@"; do
    if [[ ! -x "$build/bench/$b" ]]; then
      echo "$(basename "$0" .sh): $build/bench/$b is missing; build the benchmarks first" >&2
      exit 2
    fi
  done
}

# delta_ns RUNS NOTES SECONDS COMMAND SHORT LONG: ns of CPU per note-frame,
# (CPU of COMMAND LONG - CPU of COMMAND SHORT) / (NOTES x 48000 x SECONDS),
# where LONG renders SECONDS more than SHORT, so start-up, loading and the
# last release tail cancel out. Each CPU time is the least of RUNS runs, the
# two run in turn so that both minima come from the same stretch of the
# machine's load.
delta_ns() {
  local runs=$1 notes=$2 seconds=$3 command=$4 short="" long="" run
  for ((run = 0; run < runs; ++run)); do
    short=$(least "$short" "$(cpu_seconds "$command" "$5")")
    long=$(least "$long" "$(cpu_seconds "$command" "$6")")
  done
  awk -v l="$long" -v s="$short" -v n="$notes" -v f=$((seconds * 48000)) \
    'BEGIN { printf "%.3f", (l - s) * 1e9 / (n * f) }'
}
