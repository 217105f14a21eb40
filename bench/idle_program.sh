#!/usr/bin/env bash
# The program at rest, each back end in turn: its window open, nothing played.
# For IDLE_SECONDS (default 30) after IDLE_SETTLE (default 5) seconds it
# prints, per thread and in sum beside the audio callback's thread, the wake-
# ups (voluntary + involuntary context switches from /proc/PID/task/*/status)
# and the time on a processor (/proc/PID/task/*/schedstat), and the
# process's context switches as `perf stat -e context-switches` counts them
# when perf is there. A thread that starts inside the window counts from
# zero; one that starts and ends inside it is not seen by its wake-ups, but
# its time is in the process's own total (utime + stime of /proc/PID/stat),
# printed beside the threads' sum. Runs inside an X session and beside a sound server
# (scripts/test.sh's, or scripts/with-servers.sh's: run it as
# `scripts/with-servers.sh build/ci bench/idle_program.sh`).
#
#   bench/idle_program.sh [PROGRAM] [BACKEND...]   (default build/ci/tambrelo; opengl software vulkan)
#
# IDLE_ENV may hold extra NAME=VALUE words for the program's environment
# (a piano bank folder: TAMBRELO_RESOURCE_DIR=...).
set -euo pipefail

program=${1:-build/ci/tambrelo}
shift || true
backends=("$@")
[ ${#backends[@]} -eq 0 ] && backends=(opengl software vulkan)
seconds=${IDLE_SECONDS:-30}
settle=${IDLE_SETTLE:-5}
audio_thread="tambrelo audio"

# tid name wakes cpu_ns, one line per thread.
snapshot() {
  local pid=$1 task
  for task in /proc/"$pid"/task/*; do
    [ -r "$task/status" ] || continue
    awk -v tid="${task##*/}" -v ns="$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)" '
      /^Name:/ { sub(/^Name:[ \t]*/, ""); name = $0; gsub(/ /, "_", name) }
      /^voluntary_ctxt_switches:/ || /^nonvoluntary_ctxt_switches:/ { wakes += $2 }
      END { print tid, name, wakes, ns }' "$task/status"
  done
}

# The process's time on a processor in ns, its ended threads' included.
process_ns() {
  local ticks
  ticks=$(sed 's/.*) //' /proc/"$1"/stat | awk '{ print $12 + $13 }')
  echo $((ticks * 1000000000 / $(getconf CLK_TCK)))
}

for backend in "${backends[@]}"; do
  home=$(mktemp -d)
  mkdir -p "$home/config" "$home/state"
  env XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" JACK_DEFAULT_SERVER=tambrelo-no-such-server \
    ${IDLE_ENV:-} "$program" --graphics-backend="$backend" >"$home/out.txt" 2>&1 &
  pid=$!
  sleep "$settle"
  before=$(snapshot "$pid")
  process_before=$(process_ns "$pid")
  perf_out=""
  if command -v perf >/dev/null 2>&1; then
    perf_out=$(perf stat -e context-switches -p "$pid" -- sleep "$seconds" 2>&1 | awk '/context-switches/ { print $1 }') || true
  else
    sleep "$seconds"
  fi
  after=$(snapshot "$pid")
  process_after=$(process_ns "$pid")
  # A polite signal first; a program still running 5 s later is killed.
  kill "$pid" 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "== $backend, ${seconds} s at rest (after ${settle} s)"
  join -a 2 -e 0 -o 0,2.2,1.3,1.4,2.3,2.4 <(sort <<<"$before") <(sort <<<"$after") |
    awk -v s="$seconds" -v audio="${audio_thread// /_}" -v process=$((process_after - process_before)) '
    { w = $5 - $3; ns = $6 - $4
      printf "  %-8s %-16s %7d wakes %9.3f ms%s\n", $1, $2, w, ns / 1e6, ($3 == 0 && $4 == 0) ? " (new)" : ""
      if ($2 == audio) { aw += w; ans += ns } else { tw += w; tns += ns } }
    END { printf "  beside the audio callback: %.1f wakes/s, %.2f %% of a core (the process less the audio callback: %.2f %%); audio callback: %.1f wakes/s, %.2f %%\n",
                 tw / s, tns / s / 1e7, (process - ans) / s / 1e7, aw / s, ans / s / 1e7 }'
  [ -n "$perf_out" ] && echo "  perf stat context-switches (whole process): $perf_out"
  rm -rf "$home"
done
