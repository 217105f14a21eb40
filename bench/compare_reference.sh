#!/usr/bin/env bash
# Our voices against a reference sample player, measured in one run on the
# same machine: ns of CPU per sounding voice-frame (48 kHz, 256-frame blocks)
# for each voice kind and for the product block, the reference's ns of CPU per
# sounding note-frame for the same held chords rendered offline, and the
# ratio (how many times faster ours is; the aim is at least 2).
#
#   bench/compare_reference.sh [BUILD_DIR]      (default build/ci)
#
# REFERENCE_RENDER names the reference: a command that renders a Standard MIDI
# File offline, as fast as it can, to a 48 kHz WAV file, called as
#   $REFERENCE_RENDER chord.mid out.wav
# Its cost per note-frame is (CPU of a chord held 2T - CPU of the chord held
# T) / (notes x frames of T), so start-up, loading and the release tail do not
# count. REFERENCE_SECONDS (default 15) sets T.
set -euo pipefail

build=${1:-build/ci}
seconds=${REFERENCE_SECONDS:-15}
if [[ -z "${REFERENCE_RENDER:-}" ]]; then
  echo "compare_reference: set REFERENCE_RENDER to a command that renders a MIDI file to a WAV file" >&2
  exit 2
fi
for b in piano_bench models_bench engine_block_bench; do
  if [[ ! -x "$build/bench/$b" ]]; then
    echo "compare_reference: $build/bench/$b is missing; build the benchmarks first" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- the chords: one track, 480 ticks per quarter at 120 bpm (960 ticks/s) --

# A MIDI variable-length number as printf escapes.
vlq() {
  local n=$1 out
  out=$(printf '\\x%02x' $((n & 0x7f)))
  n=$((n >> 7))
  while ((n > 0)); do
    out=$(printf '\\x%02x' $(((n & 0x7f) | 0x80)))$out
    n=$((n >> 7))
  done
  printf '%s' "$out"
}

# write_chord FILE NOTES SECONDS: NOTES keys from 30 upwards held that long.
write_chord() {
  local file=$1 notes=$2 held=$3 events="" key i
  events+='\x00\xc0\x00'  # program 0: the piano
  for ((i = 0; i < notes; ++i)); do
    key=$((30 + i))
    events+=$(printf '\\x00\\x90\\x%02x\\x64' "$key")
  done
  events+="$(vlq $((held * 960)))"'\xb0\x07\x64'
  for ((i = 0; i < notes; ++i)); do
    key=$((30 + i))
    events+=$(printf '\\x00\\x80\\x%02x\\x00' "$key")
  done
  events+='\x00\xff\x2f\x00'
  local body length
  body=$(printf '%b' "$events" | od -An -v -tx1 | tr -d ' \n')
  length=$((${#body} / 2))
  {
    printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0'
    printf 'MTrk'
    printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((length >> 24 & 255)) $((length >> 16 & 255)) \
      $((length >> 8 & 255)) $((length & 255)))"
    printf '%b' "$events"
  } >"$file"
}

# CPU seconds (user + system) of one reference render.
reference_cpu() {
  local TIMEFORMAT='%U %S' t
  t=$({ time $REFERENCE_RENDER "$1" "$work/out.wav" >/dev/null 2>&1; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, p, " "); print p[1] + p[2] }'
}

# ns per note-frame at `notes` notes: the CPU of a chord held twice as long
# less that of the chord held $seconds (start-up, loading and the release
# tail cancel out), each the least of three runs.
reference_ns() {
  local notes=$1 short="" long="" t
  write_chord "$work/short.mid" "$notes" "$seconds"
  write_chord "$work/long.mid" "$notes" $((2 * seconds))
  for _ in 1 2 3; do
    t=$(reference_cpu "$work/short.mid")
    if [[ -z "$short" ]] || awk -v a="$t" -v b="$short" 'BEGIN { exit !(a < b) }'; then short=$t; fi
    t=$(reference_cpu "$work/long.mid")
    if [[ -z "$long" ]] || awk -v a="$t" -v b="$long" 'BEGIN { exit !(a < b) }'; then long=$t; fi
  done
  awk -v l="$long" -v s="$short" -v n="$notes" -v f=$((seconds * 48000)) \
    'BEGIN { printf "%.3f", (l - s) * 1e9 / (n * f) }'
}

# ---- ours ---------------------------------------------------------------------

# A counter's value from one benchmark line ("name=1.5" or "name=1.5ns").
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

piano=$("$build/bench/piano_bench" --benchmark_min_time=1 2>/dev/null)
models=$("$build/bench/models_bench" --benchmark_filter='BM_(FmRender|AdditiveRender)/' --benchmark_min_time=1 2>/dev/null)
product=$("$build/bench/engine_block_bench" --benchmark_filter='BM_ProductBlock96Voices/256' --benchmark_min_time=1 \
  2>/dev/null)
product_us=$(counter BM_ProductBlock96Voices/256 block_us <<<"$product")
product_ns=$(awk -v us="$product_us" 'BEGIN { printf "%.3f", us * 1000 / (96 * 256) }')

ref48=$(reference_ns 48)
ref96=$(reference_ns 96)

row() {
  awk -v what="$1" -v ours="$2" -v ref="$3" \
    'BEGIN { printf "%-44s %10.2f %12.2f %8.2fx\n", what, ours, ref, (ours > 0 ? ref / ours : 0) }'
}
printf '%-44s %10s %12s %9s\n' "voice (ns per voice-frame)" "ours" "reference" "ratio"
# The piano voices count the render thread's CPU time, as the reference's
# figure does: on a busy machine the wall clock also counts waits for a core.
row "streamed piano, 48 voices" "$(counter BM_StreamedVoiceRender cpu_ns_per_voice_frame <<<"$piano")" "$ref48"
row "resident piano, 48 voices" "$(counter BM_ResidentVoiceRender cpu_ns_per_voice_frame <<<"$piano")" "$ref48"
row "modal piano, 48 voices" "$(counter BM_ModalVoiceRender cpu_ns_per_voice_frame <<<"$piano")" "$ref48"
row "FM, 32 voices" "$(counter 'BM_FmRender/32' per_voice_frame <<<"$models")" "$ref48"
row "FM, 64 voices" "$(counter 'BM_FmRender/64' per_voice_frame <<<"$models")" "$ref48"
row "additive, 24 voices x 12 partials" "$(counter 'BM_AdditiveRender/24/12' per_voice_frame <<<"$models")" "$ref48"
row "product block, 96 voices over four tracks" "$product_ns" "$ref96"
