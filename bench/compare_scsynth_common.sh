# shellcheck shell=bash
# The scsynth side of compare_scsynth.sh and compare_modular_scsynth.sh,
# sourced by them after compare_common.sh: the peer checked, the SynthDef and
# score written by scsynth_score.py, rendered with `scsynth -N` at 48 kHz, and
# its cost per voice-frame. SCSYNTH_SECONDS (default 20) sets T,
# SCSYNTH_RUNS (default 5) the renders each CPU time is the least of, and
# SCSYNTH_BLOCK (default 256, the engine's sub-block) scsynth's block size (-z).

seconds=${SCSYNTH_SECONDS:-20}
runs=${SCSYNTH_RUNS:-5}
block=${SCSYNTH_BLOCK:-256}
scsynth_script=$(basename "$0" .sh)
scsynth_scores="$(dirname "${BASH_SOURCE[0]}")/scsynth_score.py"
if ! command -v scsynth >/dev/null; then
  echo "$scsynth_script: the peer needs scsynth (apt-get install supercollider-server)" >&2
  exit 2
fi
if ! command -v python3 >/dev/null; then
  echo "$scsynth_script: writing the SynthDefs and scores needs python3" >&2
  exit 2
fi
scsynth_work=$(mktemp -d)
trap 'rm -rf "$scsynth_work"' EXIT
# Its own SynthDef folder, so that it reads no user's definitions.
export SC_SYNTHDEF_PATH=$scsynth_work

# write_score DEF NOTES SECONDS FILE: the binary OSC score.
write_score() {
  python3 "$scsynth_scores" "$@"
}

# render SCORE: the score rendered to a 48 kHz stereo file.
render() {
  scsynth -N "$1" _ "$scsynth_work/out.wav" 48000 WAV float -o 2 -z "$block" -w 512
}

# scsynth_ns DEF NOTES: ns per voice-frame, CPU over 2T less CPU over T.
scsynth_ns() {
  local work=$scsynth_work
  write_score "$1" "$2" "$seconds" "$work/short.osc"
  write_score "$1" "$2" $((2 * seconds)) "$work/long.osc"
  # A render that fails (a missing plugin, a rejected SynthDef) must not
  # pass for a cheap one.
  if ! render "$work/short.osc" >"$work/log" 2>&1 || grep -qi "error\|not found\|failure" "$work/log"; then
    echo "$scsynth_script: scsynth could not render $1:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  delta_ns "$runs" "$2" "$seconds" render "$work/short.osc" "$work/long.osc"
}

# row WHAT OURS PEER: one row of the table; header WHAT: its head.
row() {
  awk -v what="$1" -v ours="$2" -v peer="$3" 'BEGIN {
    printf "%-48s %8.2f %9.2f %7.2fx\n", what, ours, peer, (ours > 0 ? peer / ours : 0) }'
}
header() {
  printf '%-48s %8s %9s %8s\n' "$1" "ours" "scsynth" "ratio"
}
