#!/usr/bin/env bash
# Our FM and subtractive voices against scsynth playing the same graphs,
# measured in one run on the same machine: ns of CPU per sounding
# voice-frame (48 kHz) at 32 and at 96 voices, and the ratio (how many times
# faster ours is).
#
#   bench/compare_scsynth.sh [BUILD_DIR]      (default build/ci)
#
# The peer is Debian's scsynth (apt-get install supercollider-server; it is
# not one of the project's dependencies). The script writes two SynthDefs in
# scsynth's binary SynthDef format (version 2):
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
seconds=${SCSYNTH_SECONDS:-20}
runs=${SCSYNTH_RUNS:-5}
block=${SCSYNTH_BLOCK:-256}
if ! command -v scsynth >/dev/null; then
  echo "compare_scsynth: the peer needs scsynth (apt-get install supercollider-server)" >&2
  exit 2
fi
if ! command -v python3 >/dev/null; then
  echo "compare_scsynth: writing the SynthDefs and scores needs python3" >&2
  exit 2
fi
if [[ ! -x "$build/bench/models_bench" ]]; then
  echo "compare_scsynth: $build/bench/models_bench is missing; build the benchmarks first" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Its own SynthDef folder, so that it reads no user's definitions.
export SC_SYNTHDEF_PATH=$work

# ---- the SynthDefs and scores ---------------------------------------------------

# write_score DEF NOTES SECONDS FILE: the binary OSC score.
write_score() {
  python3 - "$@" <<'PY'
import struct
import sys

definition, notes, seconds, path = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]


def pstring(s):
    b = s.encode()
    return struct.pack(">B", len(b)) + b


class SynthDef:
    """One SynthDef of the binary format: constants, controls, unit generators."""

    def __init__(self, name, controls):
        self.name = name
        self.constants = []
        self.controls = controls  # [(name, default)]
        self.ugens = []  # (class, rate, inputs, outputs, special)
        self.add("Control", 1, [], [1] * len(controls))

    def const(self, value):
        value = struct.unpack(">f", struct.pack(">f", value))[0]
        if value not in self.constants:
            self.constants.append(value)
        return (-1, self.constants.index(value))

    def ref(self, x):
        return x if isinstance(x, tuple) else self.const(float(x))

    def add(self, cls, rate, inputs, outputs, special=0):
        self.ugens.append((cls, rate, [self.ref(i) for i in inputs], outputs, special))
        return (len(self.ugens) - 1, 0)

    def control(self, name):
        return (0, [n for n, _ in self.controls].index(name))

    def rate_of(self, x):
        return 0 if x[0] < 0 else self.ugens[x[0]][1]

    def binary(self, op, a, b):
        a, b = self.ref(a), self.ref(b)
        rate = max(self.rate_of(a), self.rate_of(b))
        return self.add("BinaryOpUGen", rate, [a, b], [rate], {"+": 0, "*": 2, "pow": 25}[op])

    def adsr(self, rate, gate, attack, decay, sustain, release, scale):
        # Env.adsr: 0 -> 1 -> sustain (held, release node 2) -> 0, curve -4.
        shape = [0, 3, 2, -99, 1, attack, 5, -4, sustain, decay, 5, -4, 0, release, 5, -4]
        return self.add("EnvGen", rate, [gate, scale, 0, 1, 0] + shape, [rate])

    def bytes(self):
        out = pstring(self.name)
        out += struct.pack(">i", len(self.constants)) + b"".join(struct.pack(">f", c) for c in self.constants)
        out += struct.pack(">i", len(self.controls)) + b"".join(struct.pack(">f", v) for _, v in self.controls)
        out += struct.pack(">i", len(self.controls))
        out += b"".join(pstring(n) + struct.pack(">i", i) for i, (n, _) in enumerate(self.controls))
        out += struct.pack(">i", len(self.ugens))
        for cls, rate, inputs, outputs, special in self.ugens:
            out += pstring(cls) + struct.pack(">biih", rate, len(inputs), len(outputs), special)
            out += b"".join(struct.pack(">ii", u, i) for u, i in inputs)
            out += b"".join(struct.pack(">b", r) for r in outputs)
        return out + struct.pack(">h", 0)


velocity = 0.8


def fm4():
    d = SynthDef("fm4", [("freq", 440.0), ("gate", 1.0)])
    freq, gate = d.control("freq"), d.control("gate")
    # The Classic EP: attack, decay, sustain, release (ms), ratio, detune
    # (cents), level, velocity sensitivity; operators 2 on 1 and 4 on 3.
    ops = [(1, 1500, 0.0, 300, 1, 0, 1.0, 0.25), (1, 120, 0.0, 120, 14, 0, 0.12, 0.7),
           (1, 1800, 0.0, 300, 1, 4, 0.8, 0.25), (1, 400, 0.0, 200, 1, 0, 0.35, 0.7)]
    carrier = 0.5 * velocity * velocity  # 1 / carriers x velocity gain
    out = [None] * 4
    for k in (3, 2, 1, 0):
        a, dcy, s, r, ratio, cents, level, vs = ops[k]
        amplitude = level * (velocity * vs + 1 - vs)
        # A modulator's output goes to the phase input as 8 x itself.
        scale = amplitude * (carrier if k in (0, 2) else 8.0)
        env = d.adsr(2, gate, a / 1000, dcy / 1000, s, r / 1000, scale)
        f = d.binary("*", freq, ratio * 2 ** (cents / 1200))
        phase = out[k + 1] if k in (0, 2) else 0
        out[k] = d.binary("*", d.add("SinOsc", 2, [f, phase], [2]), env)
    mix = d.binary("+", out[0], out[2])
    d.add("Out", 2, [0, mix, mix], [])
    return d


def sub2():
    d = SynthDef("sub2", [("freq", 440.0), ("cutoff", 1200.0), ("gate", 1.0)])
    freq, cutoff, gate = d.control("freq"), d.control("cutoff"), d.control("gate")
    lfo = d.add("SinOsc", 1, [5.0, 0.0], [1])
    vibrato = d.binary("pow", 2.0, d.binary("*", lfo, 10 / 1200))
    f1 = d.binary("*", freq, vibrato)
    f2 = d.binary("*", d.binary("*", freq, 2 ** (7 / 1200)), vibrato)
    saw = d.add("Saw", 2, [f1], [2])
    pulse = d.add("Pulse", 2, [f2, 0.5], [2])
    noise = d.binary("*", d.add("WhiteNoise", 2, [], [2]), 0.1)
    mix = d.binary("+", d.binary("+", saw, pulse), noise)
    # The defaults: 5 ms attack, 150 ms decay, sustain 0.7, 250 ms release.
    octaves = d.adsr(1, gate, 0.005, 0.15, 0.7, 0.25, 2.5)
    cut = d.binary("*", cutoff, d.binary("pow", 2.0, octaves))
    low = d.add("RLPF", 2, [mix, cut, 1.62], [2])
    amp = d.adsr(2, gate, 0.005, 0.15, 0.7, 0.25, velocity * velocity)
    out = d.binary("*", low, amp)
    d.add("Out", 2, [0, out, out], [])
    return d


def osc_string(s):
    b = s.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def message(address, *args):
    tags, data = ",", b""
    for a in args:
        if isinstance(a, bytes):
            tags += "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        elif isinstance(a, str):
            tags += "s"
            data += osc_string(a)
        elif isinstance(a, int):
            tags += "i"
            data += struct.pack(">i", a)
        else:
            tags += "f"
            data += struct.pack(">f", a)
    return osc_string(address) + osc_string(tags) + data


def bundle(time, messages):
    b = b"#bundle\0" + struct.pack(">Q", int(time * 2**32))
    b += b"".join(struct.pack(">i", len(m)) + m for m in messages)
    return struct.pack(">i", len(b)) + b


synthdef = sub2() if definition == "sub2" else fm4()
file = b"SCgf" + struct.pack(">ih", 2, 1) + synthdef.bytes()
starts = []
for n in range(notes):
    key = 36 + n % 48
    freq = 440 * 2 ** ((key - 69) / 12)
    controls = ["freq", freq]
    if definition == "sub2":
        # 1200 Hz x 2^(key tracking 0.5 x (key - 60) / 12 + 2 x 0.4 x velocity)
        controls += ["cutoff", 1200 * 2 ** (0.5 * (key - 60) / 12 + 2 * 0.4 * velocity)]
    starts.append(message("/s_new", synthdef.name, 1000 + n, 1, 0, *controls))
with open(path, "wb") as score:
    score.write(bundle(0, [message("/d_recv", file)]))
    score.write(bundle(0, starts))
    score.write(bundle(seconds, [message("/c_set", 0, 0.0)]))
PY
}

# render SCORE: the score rendered to a 48 kHz stereo file.
render() {
  scsynth -N "$1" _ "$work/out.wav" 48000 WAV float -o 2 -z "$block" -w 512
}

# scsynth_ns DEF NOTES: ns per voice-frame, CPU over 2T less CPU over T.
scsynth_ns() {
  local short="" long="" run
  write_score "$1" "$2" "$seconds" "$work/short.osc"
  write_score "$1" "$2" $((2 * seconds)) "$work/long.osc"
  # A render that fails (a missing plugin, a rejected SynthDef) must not
  # pass for a cheap one.
  if ! render "$work/short.osc" >"$work/log" 2>&1 || grep -qi "error\|not found\|failure" "$work/log"; then
    echo "compare_scsynth: scsynth could not render $1:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  # The two lengths in alternate runs, so that both minima come from the
  # same stretch of the machine's load.
  for ((run = 0; run < runs; ++run)); do
    short=$(least "$short" "$(cpu_seconds render "$work/short.osc")")
    long=$(least "$long" "$(cpu_seconds render "$work/long.osc")")
  done
  awk -v l="$long" -v s="$short" -v n="$2" -v f=$((seconds * 48000)) \
    'BEGIN { printf "%.3f", (l - s) * 1e9 / (n * f) }'
}

# ---- ours ---------------------------------------------------------------------

models=$("$build/bench/models_bench" \
  --benchmark_filter='BM_(FmTracks/(32/1|48/2)|SubtractiveRender/(32/1|48/2)/1)$' --benchmark_min_time=1 \
  2>/dev/null)

# what OURS PEER: one row.
row() {
  awk -v what="$1" -v ours="$2" -v peer="$3" 'BEGIN {
    printf "%-44s %8.2f %9.2f %7.2fx\n", what, ours, peer, (ours > 0 ? peer / ours : 0) }'
}
printf '%-44s %8s %9s %8s\n' "voice (ns per voice-frame, scsynth -z $block)" "ours" "scsynth" "ratio"
row "FM, 32 voices" "$(counter 'BM_FmTracks/32/1' per_voice_frame <<<"$models")" "$(scsynth_ns fm4 32)"
row "FM, 96 voices (ours two tracks of 48)" "$(counter 'BM_FmTracks/48/2' per_voice_frame <<<"$models")" \
  "$(scsynth_ns fm4 96)"
row "subtractive with vibrato, 32 voices" "$(counter 'BM_SubtractiveRender/32/1/1' per_voice_frame <<<"$models")" \
  "$(scsynth_ns sub2 32)"
row "subtractive with vibrato, 96 (ours two of 48)" \
  "$(counter 'BM_SubtractiveRender/48/2/1' per_voice_frame <<<"$models")" "$(scsynth_ns sub2 96)"
