#!/usr/bin/env bash
# The modular voice's simple patch against scsynth playing the same voice,
# measured in one run on the same machine: ns of CPU per sounding voice-frame
# (48 kHz) at 32 and at 96 voices, and the ratio (how many times faster ours
# is; the aim is at least 2).
#
#   bench/compare_modular_scsynth.sh [BUILD_DIR]      (default build/ci)
#
# The peer is Debian's scsynth (apt-get install supercollider-server; it is
# not one of the project's dependencies). bench/scsynth_score.py writes the
# SynthDef "simple" in scsynth's binary SynthDef format (version 2): a Saw and
# a Pulse (width 0.5, our pulse default) 5 cents above it, summed at 0.5 each
# as our mixer weighs them, an RLPF at 2000 Hz whose rq is our filter's
# damping at resonance 0.3 (1.43), and an audio-rate ADSR EnvGen of 5 ms,
# 150 ms, 0.7 and 250 ms whose level is our voice gain and velocity response
# (0.5 x 0.8^2), into both channels. The score holds N notes from key 36 up;
# it is rendered with `scsynth -N` for T and for 2T seconds, and the cost per
# voice-frame is
#   (CPU over 2T - CPU over T) / (N x 48000 x T),
# each CPU time the least of SCSYNTH_RUNS (default 5) renders, as
# compare_scsynth.sh measures; SCSYNTH_SECONDS (default 20) sets T and
# SCSYNTH_BLOCK (default 256, the engine's sub-block) scsynth's block size.
# Ours: BM_SimplePatch/0/32/1 (one track of 32) and /0/48/2 (two tracks of
# 48) from modular_voice_bench, the patch through the engine, every voice at
# its sustain; the rendering thread's time, so run it on a quiet machine.
# The same for the two-operator FM voice ("fm2": a SinOsc pair, the
# modulator at 3.5 x the pitch, index 2, under the same ADSR EnvGen as ours)
# and the wavetable voice ("wavetable2": VOsc halfway between a sine and a
# 16-harmonic saw buffer, no mip levels) against BM_SourceVoice/0 and /2 of
# modular_nodes_bench; the aim for both is within 3x of scsynth (a ratio of
# at least 0.33).
set -euo pipefail
# shellcheck source=bench/compare_common.sh
source "$(dirname "$0")/compare_common.sh"

build=${1:-build/ci}
need_benchmarks "$build" modular_voice_bench
need_benchmarks "$build" modular_nodes_bench
# shellcheck source=bench/compare_scsynth_common.sh
source "$(dirname "$0")/compare_scsynth_common.sh"

ours=$("$build/bench/modular_voice_bench" --benchmark_filter='BM_SimplePatch/0/(32/1|48/2)$' \
  --benchmark_min_time=1 2>/dev/null)

header "simple patch (ns per voice-frame, scsynth -z $block)"
row "32 voices" "$(counter 'BM_SimplePatch/0/32/1' per_voice_frame <<<"$ours")" "$(scsynth_ns simple 32)"
row "96 voices (ours two tracks of 48)" "$(counter 'BM_SimplePatch/0/48/2' per_voice_frame <<<"$ours")" \
  "$(scsynth_ns simple 96)"

sources=$("$build/bench/modular_nodes_bench" --benchmark_filter='BM_SourceVoice/(0|2)/(32/1|48/2)$' \
  --benchmark_min_time=1 2>/dev/null)
header "FM and wavetable voices (ns per voice-frame, scsynth -z $block)"
row "FM pair, 32 voices" "$(counter 'BM_SourceVoice/0/32/1' per_voice_frame <<<"$sources")" "$(scsynth_ns fm2 32)"
row "FM pair, 96 voices (ours two tracks of 48)" "$(counter 'BM_SourceVoice/0/48/2' per_voice_frame <<<"$sources")" \
  "$(scsynth_ns fm2 96)"
row "wavetable, 32 voices" "$(counter 'BM_SourceVoice/2/32/1' per_voice_frame <<<"$sources")" \
  "$(scsynth_ns wavetable2 32)"
row "wavetable, 96 voices (ours two tracks of 48)" "$(counter 'BM_SourceVoice/2/48/2' per_voice_frame <<<"$sources")" \
  "$(scsynth_ns wavetable2 96)"
