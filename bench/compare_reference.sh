#!/usr/bin/env bash
# Our voices against a reference sample player, measured in one run on the
# same machine: ns of CPU per sounding voice-frame (48 kHz, 256-frame blocks)
# for each voice kind and for the product block, the reference's ns of CPU per
# sounding note-frame for the same chords rendered offline, and the ratio
# (how many times faster ours is; the aim is at least 2).
#
#   bench/compare_reference.sh [BUILD_DIR]      (default build/ci)
#
# The reference is Debian's fluidsynth with its General MIDI bank
# (apt-get install fluidsynth fluid-soundfont-gm) playing its piano, reverb
# and chorus off, 48 kHz, 256-frame blocks. REFERENCE_RENDER may name another
# command that renders a Standard MIDI File offline, as fast as it can, to a
# 48 kHz WAV file, called as
#   $REFERENCE_RENDER chord.mid out.wav
# The chord is struck again every REFERENCE_RESTRIKE seconds (default 1), all
# sound cut off first, as piano_bench resets its piano and strikes its chord
# again about every second: a held sampled piano decays, and a player that
# stops computing notes once they are inaudible then costs less the longer
# the chord is held, so a held chord gives no steady cost per note. The cost
# per note-frame is (CPU of the chords over 2T - CPU of the chords over T) /
# (notes x frames of T), so start-up, loading and the last release tail do
# not count. REFERENCE_SECONDS (default 12) sets T, a whole number of
# restrike periods; each CPU time is the least of REFERENCE_RUNS (default 5)
# renders.
#
# A second method holds each chord REFERENCE_HOLD seconds (default 10), struck
# once, and divides the CPU of that render less that of the same length with
# no note by every note of the chord and every frame, whether or not the
# reference still computes the note: it counts the reference's saving on
# decayed notes as speed. Both figures are printed, each with its ratio.
set -euo pipefail
# shellcheck source=bench/compare_common.sh
source "$(dirname "$0")/compare_common.sh"

build=${1:-build/ci}
seconds=${REFERENCE_SECONDS:-12}
restrike=${REFERENCE_RESTRIKE:-1}
runs=${REFERENCE_RUNS:-5}
hold=${REFERENCE_HOLD:-10}
bank=/usr/share/sounds/sf2/FluidR3_GM.sf2
# The reference as Debian installs it.
fluid_render() {
  fluidsynth -q -n -i -R 0 -C 0 -r 48000 -o audio.period-size=256 -o synth.polyphony=4096 \
    -o synth.dynamic-sample-loading=1 -T wav -F "$2" \
    "$bank" "$1"
}
if [[ -z "${REFERENCE_RENDER:-}" ]]; then
  if ! command -v fluidsynth >/dev/null || [[ ! -r "$bank" ]]; then
    echo "compare_reference: the reference needs fluidsynth and fluid-soundfont-gm" \
      "(apt-get install fluidsynth fluid-soundfont-gm), or REFERENCE_RENDER set to a command" \
      "that renders a MIDI file to a WAV file" >&2
    exit 2
  fi
  REFERENCE_RENDER=fluid_render
fi
if ((seconds % restrike != 0)); then
  echo "compare_reference: REFERENCE_SECONDS must be a multiple of REFERENCE_RESTRIKE" >&2
  exit 2
fi
need_benchmarks "$build" piano_bench models_bench engine_block_bench modular_nodes_bench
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

# keys DELTA STATUS VELOCITY: one event per key from 30 upwards, the first
# DELTA ticks after the event before it, the others at once.
keys() {
  local delta=$1 i event
  for ((i = 0; i < notes; ++i)); do
    printf -v event '\\x%02x\\x%02x\\x%02x' "$2" $((30 + i)) "$3"
    events+="$delta$event"
    delta='\x00'
  done
}

# write_chord FILE NOTES SECONDS: NOTES keys from 30 upwards, struck at 0 and
# again every $restrike seconds, for SECONDS. Before each new strike all
# sound is cut off (controller 120), as piano_bench resets its piano, so
# that exactly NOTES notes sound all the time, none of them in its release.
write_chord() {
  local file=$1 notes=$2 held=$3 events="" strike
  events+='\x00\xc0\x00'  # program 0: the piano
  keys '\x00' 0x90 0x64
  for ((strike = 1; strike < held / restrike; ++strike)); do
    events+="$(vlq $((restrike * 960)))"'\xb0\x78\x00'
    keys '\x00' 0x90 0x64
  done
  keys "$(vlq $((restrike * 960)))" 0x80 0
  events+='\x00\xff\x2f\x00'
  write_track "$file" "$events"
}

# write_track FILE EVENTS: a one-track Standard MIDI File around EVENTS
# (printf escapes).
write_track() {
  local file=$1 events=$2 body length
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

# write_held FILE NOTES SECONDS: NOTES keys from 30 upwards struck once at 0
# and released after SECONDS (a controller change marks the end when there
# is no note).
write_held() {
  local file=$1 notes=$2 held=$3 events=""
  events+='\x00\xc0\x00'
  keys '\x00' 0x90 0x64
  events+="$(vlq $((held * 960)))"'\xb0\x07\x64'
  keys '\x00' 0x80 0
  events+='\x00\xff\x2f\x00'
  write_track "$file" "$events"
}

# One reference render of a MIDI file.
reference_render() {
  # shellcheck disable=SC2086  # the command may carry its own arguments
  $REFERENCE_RENDER "$1" "$work/out.wav"
}

# ns per note-frame at `notes` notes: the CPU of the chords over twice as long
# less that over $seconds (start-up, loading and the release tail cancel
# out), each the least of $runs renders.
reference_ns() {
  write_chord "$work/short.mid" "$1" "$seconds"
  write_chord "$work/long.mid" "$1" $((2 * seconds))
  delta_ns "$runs" "$1" "$seconds" reference_render "$work/short.mid" "$work/long.mid"
}

# ns per note-frame at `notes` notes held $hold s, struck once: the CPU of
# the chord less that of the silence as long, over all notes and frames.
reference_held_ns() {
  local notes=$1 chord silence
  write_held "$work/held.mid" "$notes" "$hold"
  write_held "$work/silent.mid" 0 "$hold"
  chord=$(least_cpu "$runs" reference_render "$work/held.mid")
  silence=$(least_cpu "$runs" reference_render "$work/silent.mid")
  awk -v c="$chord" -v s="$silence" -v n="$notes" -v f=$((hold * 48000)) \
    'BEGIN { printf "%.3f", (c - s) * 1e9 / (n * f) }'
}

# ---- ours ---------------------------------------------------------------------

piano=$("$build/bench/piano_bench" --benchmark_min_time=1 2>/dev/null)
models=$("$build/bench/models_bench" \
  --benchmark_filter='BM_(FmRender|FmTracks|FmClassicEp|AdditiveRender|AdditiveGlassPiano|GuitarRender|StringRender|SubtractiveRender)/' \
  --benchmark_min_time=1 2>/dev/null)
# The modular sample-player voice: a stereo sample looped at the voice's
# pitch, through the engine.
sampler=$("$build/bench/modular_nodes_bench" --benchmark_filter='BM_SamplePlayerVoice/(32/1|48/2)$' \
  --benchmark_min_time=1 2>/dev/null)
product=$("$build/bench/engine_block_bench" --benchmark_filter='BM_ProductBlock96Voices/256' --benchmark_min_time=1 \
  2>/dev/null)
# The rendering thread's CPU time, as for the reference (builds before it
# had that counter give the wall time).
product_us=$(counter BM_ProductBlock96Voices/256 cpu_block_us <<<"$product")
[[ -n "$product_us" ]] || product_us=$(counter BM_ProductBlock96Voices/256 block_us <<<"$product")
product_ns=$(awk -v us="$product_us" 'BEGIN { printf "%.3f", us * 1000 / (96 * 256) }')

declare -A ref held
for n in 32 48 64 96; do
  ref[$n]=$(reference_ns $n)
  held[$n]=$(reference_held_ns $n)
done

# what OURS NOTES: ours beside the reference at as many notes, both methods.
row() {
  awk -v what="$1" -v ours="$2" -v ref="${ref[$3]}" -v held="${held[$3]}" 'BEGIN {
    printf "%-46s %8.2f %10.2f %7.2fx %10.2f %7.2fx\n", what, ours, ref, (ours > 0 ? ref / ours : 0),
      held, (ours > 0 ? held / ours : 0) }'
}
printf '%-46s %8s %10s %8s %10s %8s\n' "voice (ns per voice-frame)" "ours" "restruck" "ratio" \
  "held ${hold}s" "ratio"
# The piano voices count the render thread's CPU time, as the reference's
# figure does: on a busy machine the wall clock also counts waits for a core.
row "streamed piano, 48 voices" "$(counter BM_StreamedVoiceRender cpu_ns_per_voice_frame <<<"$piano")" 48
row "resident piano, 48 voices" "$(counter BM_ResidentVoiceRender cpu_ns_per_voice_frame <<<"$piano")" 48
row "modal piano, 48 voices" "$(counter BM_ModalVoiceRender cpu_ns_per_voice_frame <<<"$piano")" 48
row "FM, 32 voices" "$(counter 'BM_FmTracks/32/1' per_voice_frame <<<"$models")" 32
row "FM, 64 voices" "$(counter 'BM_FmRender/64' per_voice_frame <<<"$models")" 64
row "FM, 96 voices (two tracks of 48)" "$(counter 'BM_FmTracks/48/2' per_voice_frame <<<"$models")" 96
row "FM, Classic EP as played, 32 voices" "$(counter 'BM_FmClassicEp/32' per_voice_frame <<<"$models")" 32
row "additive, 24 voices x 12 partials" "$(counter 'BM_AdditiveRender/24/12' per_voice_frame <<<"$models")" 48
row "additive, Glass Piano as played, 24 voices" "$(counter 'BM_AdditiveGlassPiano/24' per_voice_frame <<<"$models")" 48
row "guitar, 32 voices" "$(counter 'BM_GuitarRender/32/1' per_voice_frame <<<"$models")" 32
row "guitar, 96 voices (two of 48)" "$(counter 'BM_GuitarRender/48/2' per_voice_frame <<<"$models")" 96
row "single string, 32 strings" "$(counter 'BM_StringRender/32' per_voice_frame <<<"$models")" 32
row "single string, 96 strings" "$(counter 'BM_StringRender/96' per_voice_frame <<<"$models")" 96
row "subtractive with vibrato, 32 voices" "$(counter 'BM_SubtractiveRender/32/1/1' per_voice_frame <<<"$models")" 32
row "subtractive with vibrato, 96 (two of 48)" "$(counter 'BM_SubtractiveRender/48/2/1' per_voice_frame <<<"$models")" 96
row "product block, 96 voices over four tracks" "$product_ns" 96
row "modular sample player, 32 voices" "$(counter 'BM_SamplePlayerVoice/32/1' per_voice_frame <<<"$sampler")" 32
row "modular sample player, 96 (two of 48)" "$(counter 'BM_SamplePlayerVoice/48/2' per_voice_frame <<<"$sampler")" 96
