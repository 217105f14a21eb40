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
#
# Then the single-purpose voices of modular_voice_kinds_bench.cpp (variant/32/1
# and variant/48/2), each beside the peer graph scsynth_score.py writes for
# it, all under the same audio-rate ADSR unless their own envelope shapes
# them: the saw in oscillator precisions 0 to 3 beside "saw" (Saw.ar); hard
# sync on the point and segment laws beside "syncsaw" (SyncSaw.ar(f, 2.5 f),
# a naive sync saw, not the same voice: its ratio is only a bearing); the
# seven-saw unison stack beside "unison7" (seven Saw.ar at the same
# detunings, each through Pan2.ar at its place in the spread, summed); the
# state-variable low-pass beside "rlpf" (RLPF.ar at rq = 1 / Q); the ladder
# beside "moog" (MoogFF.ar, gain 4 x our resonance); the comb pluck beside
# "comb" (CombC.ar on a white-noise burst of the same envelope); the contour
# voice beside "contour" (EnvGen.ar of the same five curved stages, release
# node 4); the looping function voice beside "mseg" (EnvGen.ar of the same
# four curved segments, loop node 0); the slew voice beside "slew"
# (Saw.ar(Slew.ar(K2A.ar(f), up, down)); Saw.ar reads its frequency once a
# block).
# The sample voices the same way: our sample-player voice (BM_SamplePlayerVoice,
# a stereo sample looped at the voice's pitch, 64-tap windowed-sinc reads)
# against "playbuf", PlayBuf.ar(2, ...) looping a two-second stereo buffer at
# freq / 220; our 16-grain voice (BM_GrainVoice, 160 grains a second of
# 100 ms) against "grainbuf", GrainBuf.ar over a mono buffer at the same
# density and duration with cubic reads. Both from modular_nodes_bench.
#
# The clocked voices (BM_ClockedVoice of modular_nodes_bench) are compared
# the same way with the SynthDefs "seq_saw" and "sah_saw" (see below).
# Also the pink-noise voice against "pink" (PinkNoise.ar under the same
# envelope; aim: ours no slower) and the 8-partial additive voice against
# "additive8" (eight SinOsc.ar, each under its own EnvGen.ar, summed; aim:
# ours within 1.5x), from modular_nodes_bench.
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
need_benchmarks "$build" modular_voice_bench modular_nodes_bench
# shellcheck source=bench/compare_scsynth_common.sh
source "$(dirname "$0")/compare_scsynth_common.sh"

ours=$("$build/bench/modular_voice_bench" --benchmark_filter='BM_SimplePatch/0/(32/1|48/2)$' \
  --benchmark_min_time=1 2>/dev/null)

header "simple patch (ns per voice-frame, scsynth -z $block)"
row "32 voices" "$(counter 'BM_SimplePatch/0/32/1' per_voice_frame <<<"$ours")" "$(scsynth_ns simple 32)"
row "96 voices (ours two tracks of 48)" "$(counter 'BM_SimplePatch/0/48/2' per_voice_frame <<<"$ours")" \
  "$(scsynth_ns simple 96)"

kinds=$("$build/bench/modular_voice_bench" \
  --benchmark_filter='BM_(SawVoice|HardSyncVoice|UnisonVoice|ReferenceVoice|LadderVoice|CombPluck|ContourVoice|FunctionVoice|SlewVoice)/[0-9]+/(32/1|48/2)$' \
  --benchmark_min_time=1 2>/dev/null)

# kind_rows WHAT BENCH PEER [PEER32 PEER96]: the 32- and 96-voice rows of one
# voice, the peer measured here unless its figures are given.
kind_rows() {
  local peer32=${4:-} peer96=${5:-}
  [[ -n "$peer32" ]] || peer32=$(scsynth_ns "$3" 32)
  [[ -n "$peer96" ]] || peer96=$(scsynth_ns "$3" 96)
  row "$1, 32 voices" "$(counter "$2/32/1" per_voice_frame <<<"$kinds")" "$peer32"
  row "$1, 96 (two of 48)" "$(counter "$2/48/2" per_voice_frame <<<"$kinds")" "$peer96"
}

echo
header "single-purpose voices (ns per voice-frame)"
saw32=$(scsynth_ns saw 32)
saw96=$(scsynth_ns saw 96)
for precision in 0 1 2 3; do
  kind_rows "saw precision $precision (Saw.ar)" "BM_SawVoice/$precision" saw "$saw32" "$saw96"
done
sync32=$(scsynth_ns syncsaw 32)
sync96=$(scsynth_ns syncsaw 96)
kind_rows "sync point law (SyncSaw.ar)" "BM_HardSyncVoice/0" syncsaw "$sync32" "$sync96"
kind_rows "sync segment law (SyncSaw.ar)" "BM_HardSyncVoice/1" syncsaw "$sync32" "$sync96"
kind_rows "unison, 7 saws (Saw.ar, Pan2.ar)" "BM_UnisonVoice/7" unison7
kind_rows "SVF low-pass (RLPF.ar)" "BM_ReferenceVoice/0" rlpf
kind_rows "ladder, linear (MoogFF.ar)" "BM_LadderVoice/0" moog
kind_rows "comb pluck (CombC.ar)" "BM_CombPluck/0" comb
kind_rows "contour on a VCA (EnvGen.ar)" "BM_ContourVoice/0" contour
kind_rows "looping function (EnvGen.ar)" "BM_FunctionVoice/0" mseg
kind_rows "slew portamento (Slew.ar)" "BM_SlewVoice/0" slew
samples=$("$build/bench/modular_nodes_bench" --benchmark_filter='BM_(SamplePlayer|Grain)Voice/(32/1|48/2)$' \
  --benchmark_min_time=1 2>/dev/null)
echo
header "sample voices (ns per voice-frame, scsynth -z $block)"
row "sample player, 32 voices (PlayBuf)" "$(counter 'BM_SamplePlayerVoice/32/1' per_voice_frame <<<"$samples")" \
  "$(scsynth_ns playbuf 32)"
row "sample player, 96 voices (PlayBuf)" "$(counter 'BM_SamplePlayerVoice/48/2' per_voice_frame <<<"$samples")" \
  "$(scsynth_ns playbuf 96)"
row "16 grains, 32 voices (GrainBuf)" "$(counter 'BM_GrainVoice/32/1' per_voice_frame <<<"$samples")" \
  "$(scsynth_ns grainbuf 32)"
row "16 grains, 96 voices (GrainBuf)" "$(counter 'BM_GrainVoice/48/2' per_voice_frame <<<"$samples")" \
  "$(scsynth_ns grainbuf 96)"

echo
# The clocked voices of modular_clocked_bench (BM_ClockedVoice: 1 the
# step-sequenced saw, 0 the sample-and-hold pitch voice) against "seq_saw"
# (Saw.ar(freq x Demand.ar(Impulse.ar(4), 0, Dseq(ratios, inf)))) and
# "sah_saw" (Saw.ar(freq x (1 + 0.25 x Latch.ar(WhiteNoise.ar,
# Impulse.ar(8))))), each under the same audio-rate ADSR.
clocked=$("$build/bench/modular_nodes_bench" --benchmark_filter='BM_ClockedVoice/' --benchmark_min_time=1 2>/dev/null)
header "clocked voices (ns per voice-frame, scsynth -z $block)"
row "step-sequenced saw, 32 voices" "$(counter 'BM_ClockedVoice/1/32/1' per_voice_frame <<<"$clocked")" \
  "$(scsynth_ns seq_saw 32)"
row "step-sequenced saw, 96 voices" "$(counter 'BM_ClockedVoice/1/48/2' per_voice_frame <<<"$clocked")" \
  "$(scsynth_ns seq_saw 96)"
row "sample-and-hold pitch saw, 32 voices" "$(counter 'BM_ClockedVoice/0/32/1' per_voice_frame <<<"$clocked")" \
  "$(scsynth_ns sah_saw 32)"
row "sample-and-hold pitch saw, 96 voices" "$(counter 'BM_ClockedVoice/0/48/2' per_voice_frame <<<"$clocked")" \
  "$(scsynth_ns sah_saw 96)"

spectral=$("$build/bench/modular_nodes_bench" --benchmark_filter='BM_(PinkNoise|Additive)Voice/(32/1|48/2)$' \
  --benchmark_min_time=1 2>/dev/null)
echo
header "pink-noise voice (ns per voice-frame, scsynth -z $block)"
row "32 voices" "$(counter 'BM_PinkNoiseVoice/32/1' per_voice_frame <<<"$spectral")" "$(scsynth_ns pink 32)"
row "96 voices (ours two tracks of 48)" "$(counter 'BM_PinkNoiseVoice/48/2' per_voice_frame <<<"$spectral")" \
  "$(scsynth_ns pink 96)"
header "8-partial additive voice (ns per voice-frame, scsynth -z $block)"
row "32 voices" "$(counter 'BM_AdditiveVoice/32/1' per_voice_frame <<<"$spectral")" "$(scsynth_ns additive8 32)"
row "96 voices (ours two tracks of 48)" "$(counter 'BM_AdditiveVoice/48/2' per_voice_frame <<<"$spectral")" \
  "$(scsynth_ns additive8 96)"
sources=$("$build/bench/modular_nodes_bench" --benchmark_filter='BM_SourceVoice/(0|2)/(32/1|48/2)$' \
  --benchmark_min_time=1 2>/dev/null)
echo
header "FM and wavetable voices (ns per voice-frame, scsynth -z $block)"
row "FM pair, 32 voices" "$(counter 'BM_SourceVoice/0/32/1' per_voice_frame <<<"$sources")" "$(scsynth_ns fm2 32)"
row "FM pair, 96 voices (ours two tracks of 48)" "$(counter 'BM_SourceVoice/0/48/2' per_voice_frame <<<"$sources")" \
  "$(scsynth_ns fm2 96)"
row "wavetable, 32 voices" "$(counter 'BM_SourceVoice/2/32/1' per_voice_frame <<<"$sources")" \
  "$(scsynth_ns wavetable2 32)"
row "wavetable, 96 voices (ours two tracks of 48)" "$(counter 'BM_SourceVoice/2/48/2' per_voice_frame <<<"$sources")" \
  "$(scsynth_ns wavetable2 96)"
