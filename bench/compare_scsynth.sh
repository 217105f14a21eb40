#!/usr/bin/env bash
# Our FM and subtractive voices against scsynth playing the same graphs,
# measured in one run on the same machine: ns of CPU per sounding
# voice-frame (48 kHz) at 32 and at 96 voices, and the ratio (how many times
# faster ours is).
#
#   bench/compare_scsynth.sh [BUILD_DIR]      (default build/ci)
#
# The peer is Debian's scsynth (apt-get install supercollider-server; it is
# not one of the project's dependencies). bench/scsynth_score.py writes two
# SynthDefs in scsynth's binary SynthDef format (version 2), and
# bench/compare_scsynth_common.sh renders and times them:
#   - fm4: four SinOsc operators wired as the Classic EP patch (operator 2
#     modulates 1 and 4 modulates 3, the phase input taking 8 x the
#     modulator as our voice does), its ratios, detune and levels, and one
#     audio-rate ADSR EnvGen per operator with the patch's times and sustain
#     levels (ours holds every operator at a sustain of 0.5; an EnvGen costs
#     the same whatever its levels); the two carriers summed, as ours, into
#     both channels;
#   - sub2: a Saw and a Pulse 7 cents above it with a 10-cent vibrato from a
#     5 Hz SinOsc, white noise at 0.1, an RLPF (rq 1.62, as our filter's
#     damping at resonance 0.2) whose cutoff follows a control-rate ADSR over
#     2.5 octaves, and an audio-rate amplitude ADSR, as models_bench's
#     sustained lead.
# Each voice's amplitude (velocity 0.8, the carrier gain) is folded into its
# envelopes' level scale, as a careful author of the graph would. A binary OSC
# score (/d_recv of the SynthDefs, N /s_new at time 0 with keys from 36 up as
# the benchmarks play, held, and a last bundle at the end) is rendered with
# `scsynth -N` at 48 kHz for T and for 2T seconds. The cost per voice-frame is
#   (CPU over 2T - CPU over T) / (N x 48000 x T),
# so start-up, loading and the output file's opening cancel out; each CPU time
# (user + system) is the least of SCSYNTH_RUNS (default 5) renders, the two
# lengths rendered in turn. On a loaded machine one render's CPU time varies
# by a third: raise SCSYNTH_RUNS there.
# SCSYNTH_SECONDS (default 20) sets T; SCSYNTH_BLOCK (default 256, the
# engine's sub-block) is scsynth's block size (-z). Ours: BM_FmTracks/32/1
# and /48/2 (two tracks of 48), BM_SubtractiveRender/32/1/1 and /48/2/1 from
# models_bench, every voice held at its sustain.
set -euo pipefail
# shellcheck source=bench/compare_common.sh
source "$(dirname "$0")/compare_common.sh"

build=${1:-build/ci}
need_benchmarks "$build" models_bench
# shellcheck source=bench/compare_scsynth_common.sh
source "$(dirname "$0")/compare_scsynth_common.sh"

# ---- ours ---------------------------------------------------------------------

models=$("$build/bench/models_bench" \
  --benchmark_filter='BM_(FmTracks/(32/1|48/2)|SubtractiveRender/(32/1|48/2)/1)$' --benchmark_min_time=1 \
  2>/dev/null)

header "voice (ns per voice-frame, scsynth -z $block)"
row "FM, 32 voices" "$(counter 'BM_FmTracks/32/1' per_voice_frame <<<"$models")" "$(scsynth_ns fm4 32)"
row "FM, 96 voices (ours two tracks of 48)" "$(counter 'BM_FmTracks/48/2' per_voice_frame <<<"$models")" \
  "$(scsynth_ns fm4 96)"
row "subtractive with vibrato, 32 voices" "$(counter 'BM_SubtractiveRender/32/1/1' per_voice_frame <<<"$models")" \
  "$(scsynth_ns sub2 32)"
row "subtractive with vibrato, 96 (ours two of 48)" \
  "$(counter 'BM_SubtractiveRender/48/2/1' per_voice_frame <<<"$models")" "$(scsynth_ns sub2 96)"
