#!/usr/bin/env python3
"""The SynthDefs and binary OSC scores the compare_*scsynth.sh scripts render
with `scsynth -N`, written here so that no sclang is needed.

    scsynth_score.py VOICE NOTES SECONDS FILE

writes FILE: a bundle at time 0 with /d_recv of VOICE's SynthDef (the binary
SynthDef format, version 2), NOTES /s_new at time 0 with keys from 36 up (as
the benchmarks play them), held, and a last bundle at SECONDS that ends the
render. VOICE is one of the definitions below.
"""

import struct
import sys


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
        return self.env(rate, gate, [0, 1, sustain, 0], [attack, decay, release], [-4] * 3, 2, -99, scale)

    def env(self, rate, gate, levels, times, curves, release_node, loop_node, scale):
        # An Env of curved stages (shape 5), held at release_node while the
        # gate is high, looping back to loop_node there (-99: none).
        shape = [levels[0], len(times), release_node, loop_node]
        for level, time, curve in zip(levels[1:], times, curves):
            shape += [level, time, 5, curve]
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


def rq_of(resonance):
    """RLPF's rq for our filter's resonance: its damping 1/Q is 2 - 1.9 r."""
    return 2.0 - 1.9 * min(max(resonance, 0.0), 1.0)


def cents(c):
    return 2 ** (c / 1200)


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
        a, dcy, s, r, ratio, detune, level, vs = ops[k]
        amplitude = level * (velocity * vs + 1 - vs)
        # A modulator's output goes to the phase input as 8 x itself.
        scale = amplitude * (carrier if k in (0, 2) else 8.0)
        env = d.adsr(2, gate, a / 1000, dcy / 1000, s, r / 1000, scale)
        f = d.binary("*", freq, ratio * cents(detune))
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
    f2 = d.binary("*", d.binary("*", freq, cents(7)), vibrato)
    saw = d.add("Saw", 2, [f1], [2])
    pulse = d.add("Pulse", 2, [f2, 0.5], [2])
    noise = d.binary("*", d.add("WhiteNoise", 2, [], [2]), 0.1)
    mix = d.binary("+", d.binary("+", saw, pulse), noise)
    # The defaults: 5 ms attack, 150 ms decay, sustain 0.7, 250 ms release.
    octaves = d.adsr(1, gate, 0.005, 0.15, 0.7, 0.25, 2.5)
    cut = d.binary("*", cutoff, d.binary("pow", 2.0, octaves))
    low = d.add("RLPF", 2, [mix, cut, rq_of(0.2)], [2])
    amp = d.adsr(2, gate, 0.005, 0.15, 0.7, 0.25, velocity * velocity)
    out = d.binary("*", low, amp)
    d.add("Out", 2, [0, out, out], [])
    return d


def sub2_controls(key):
    # 1200 Hz x 2^(key tracking 0.5 x (key - 60) / 12 + 2 x 0.4 x velocity)
    return ["cutoff", 1200 * 2 ** (0.5 * (key - 60) / 12 + 2 * 0.4 * velocity)]


def simple():
    # The modular simple patch: a saw and a pulse (width 0.5, our default)
    # 5 cents above it, each at 0.5 in the mixer, a low-pass at 2000 Hz of
    # resonance 0.3, the voice's amplitude envelope 5, 150, 0.7, 250 ms at
    # audio rate, its level the voice gain 0.5 x velocity squared (velocity
    # amount 1); the same signal on both channels.
    d = SynthDef("simple", [("freq", 440.0), ("gate", 1.0)])
    freq, gate = d.control("freq"), d.control("gate")
    saw = d.add("Saw", 2, [freq], [2])
    pulse = d.add("Pulse", 2, [d.binary("*", freq, cents(5)), 0.5], [2])
    mix = d.binary("*", d.binary("+", saw, pulse), 0.5)
    low = d.add("RLPF", 2, [mix, 2000.0, rq_of(0.3)], [2])
    amp = d.adsr(2, gate, 0.005, 0.15, 0.7, 0.25, 0.5 * velocity * velocity)
    out = d.binary("*", low, amp)
    d.add("Out", 2, [0, out, out], [])
    return d


# The single-purpose modular voices (tests/support/program_builder.hpp): each
# under the amplitude envelope 5, 150, 0.7, 250 ms at audio rate, its level the
# voice gain 0.5 x velocity squared, unless its own envelope shapes it.
simple_gain = 0.5 * velocity * velocity


def enveloped(d, left, right=None):
    amp = d.adsr(2, d.control("gate"), 0.005, 0.15, 0.7, 0.25, simple_gain)
    d.add("Out", 2, [0, d.binary("*", left, amp), d.binary("*", right if right else left, amp)], [])
    return d


def voice(name):
    d = SynthDef(name, [("freq", 440.0), ("gate", 1.0)])
    return d, d.control("freq")


def saw():
    # Our saw oscillator in any precision.
    d, freq = voice("saw")
    return enveloped(d, d.add("Saw", 2, [freq], [2]))


def syncsaw():
    # A naive sync saw: the follower at 2.5 x the leader, as our hard sync.
    d, freq = voice("syncsaw")
    return enveloped(d, d.add("SyncSaw", 2, [freq, d.binary("*", freq, 2.5)], [2]))


def unison7():
    # Seven saws at -15, -10, ... 15 cents, each panned to its place in a
    # spread of 0.6, summed at 1/7 (count gain exponent 1).
    d, freq = voice("unison7")
    left = right = None
    for k in range(7):
        position = (k - 3) / 3
        osc = d.add("Saw", 2, [d.binary("*", freq, cents(15 * position))], [2])
        pan = d.add("Pan2", 2, [osc, 0.6 * position, 1 / 7], [2, 2])
        left = pan if left is None else d.binary("+", left, pan)
        right = (pan[0], 1) if right is None else d.binary("+", right, (pan[0], 1))
    return enveloped(d, left, right)


def rlpf():
    # Our reference voice: a saw into a low-pass at 2000 Hz of Q 2.
    d, freq = voice("rlpf")
    return enveloped(d, d.add("RLPF", 2, [d.add("Saw", 2, [freq], [2]), 2000.0, 0.5], [2]))


def moog():
    # Our ladder voice: resonance 0.5 of the self-oscillation threshold (4).
    d, freq = voice("moog")
    return enveloped(d, d.add("MoogFF", 2, [d.add("Saw", 2, [freq], [2]), 2000.0, 2.0, 0.0], [2]))


def comb():
    # Our comb pluck: white noise under a 0.5 ms attack and 10 ms decay to 0,
    # into a comb at the note's period (up to 1/40 s) decaying 60 dB in 1 s.
    d, freq = voice("comb")
    burst = d.adsr(2, d.control("gate"), 0.0005, 0.01, 0.0, 0.01, 1.0)
    noise = d.binary("*", d.add("WhiteNoise", 2, [], [2]), burst)
    period = d.binary("pow", freq, -1.0)
    return enveloped(d, d.add("CombC", 2, [noise, 1 / 40, period, 1.0], [2]))


def shaped_saw(name, levels, times, curves, release_node, loop_node):
    # A saw under one EnvGen.ar of curved stages, at the voice gain.
    d, freq = voice(name)
    env = d.env(2, d.control("gate"), levels, times, curves, release_node, loop_node, simple_gain)
    out = d.binary("*", d.add("Saw", 2, [freq], [2]), env)
    d.add("Out", 2, [0, out, out], [])
    return d


def fm2():
    # The modular two-operator FM voice: the modulator at 3.5 x the pitch,
    # level 1, into the carrier's phase at index 2; the carrier at level 0.5
    # under the amplitude envelope 5, 100, 0.8, 200 ms of voice gain 0.3.
    d = SynthDef("fm2", [("freq", 440.0), ("gate", 1.0)])
    freq, gate = d.control("freq"), d.control("gate")
    modulator = d.binary("*", d.add("SinOsc", 2, [d.binary("*", freq, 3.5), 0.0], [2]), 2.0)
    carrier = d.binary("*", d.add("SinOsc", 2, [freq, modulator], [2]), 0.5)
    amp = d.adsr(2, gate, 0.005, 0.1, 0.8, 0.2, 0.3)
    out = d.binary("*", carrier, amp)
    d.add("Out", 2, [0, out, out], [])
    return d


def contour():
    # Our contour voice: delay 5, attack 10, hold 20, decay 200 ms to 0.6,
    # release 300 ms, curvatures -2, 3, 3; release node 4.
    return shaped_saw("contour", [0, 0, 1, 1, 0.6, 0], [0.005, 0.01, 0.02, 0.2, 0.3], [0, -2, 0, 3, 3], 4, -99)


def mseg():
    # Our looping function voice: four curved segments looped while the gate
    # is high (loop node 0, release node 4), then a 300 ms release.
    return shaped_saw("mseg", [0, 1, 0.2, 0.8, 0, 0], [0.03, 0.05, 0.04, 0.08, 0.3], [-3, 2, 0, 4, -4], 4, 0)


def slew():
    # Our slew voice: the frequency through a slew of 2000 Hz/s up and down
    # (K2A gives Slew.ar the audio-rate input it reads).
    d, freq = voice("slew")
    glide = d.add("Slew", 2, [d.add("K2A", 2, [freq], [2]), 2000.0, 2000.0], [2])
    return enveloped(d, d.add("Saw", 2, [glide], [2]))


# The modular sample voices' sample: two seconds at 48 kHz whose root is
# 220 Hz, in buffer 0 (stereo, for PlayBuf) and 1 (mono, for GrainBuf). The
# reads cost the same whatever the frames hold, so the buffers stay silent.
SAMPLE_FRAMES = 96000
SAMPLE_ROOT = 220.0


def playbuf():
    # The sample player voice: PlayBuf.ar(2, ...) looping at freq / root, its
    # two channels out under the voice's default envelope.
    d = SynthDef("playbuf", [("freq", 440.0), ("gate", 1.0)])
    freq, gate = d.control("freq"), d.control("gate")
    rate = d.binary("*", freq, 1 / SAMPLE_ROOT)
    play = d.add("PlayBuf", 2, [0, rate, 1.0, 0.0, 1.0, 0], [2, 2])
    amp = d.adsr(2, gate, 0.005, 0.15, 0.7, 0.25, 0.5 * velocity * velocity)
    d.add("Out", 2, [0, d.binary("*", (play[0], 0), amp), d.binary("*", (play[0], 1), amp)], [])
    return d


def grainbuf():
    # The 16-grain voice: 160 grains a second of 100 ms from the mono buffer
    # at freq / root, cubic reads, panned into two channels.
    d = SynthDef("grainbuf", [("freq", 440.0), ("gate", 1.0)])
    freq, gate = d.control("freq"), d.control("gate")
    rate = d.binary("*", freq, 1 / SAMPLE_ROOT)
    trigger = d.add("Impulse", 2, [160.0, 0.0], [2])
    position = d.add("LFNoise1", 1, [20.0], [1])
    pos = d.binary("+", d.binary("*", position, 0.3), 0.5)
    grains = d.add("GrainBuf", 2, [trigger, 0.1, 1, rate, pos, 4, 0.0, -1, 512], [2, 2])
    amp = d.adsr(2, gate, 0.005, 0.15, 0.7, 0.25, 0.5 * velocity * velocity)
    d.add("Out", 2, [0, d.binary("*", (grains[0], 0), amp), d.binary("*", (grains[0], 1), amp)], [])
    return d


def seq_saw():
    # The step-sequenced saw of modular_clocked_bench: eight pitch offsets at
    # 4 Hz, Saw.ar(freq x Demand.ar(Impulse.ar(4), 0, Dseq(ratios, inf))).
    d, freq = voice("seq_saw")
    ratios = [2 ** (p / 12) for p in (0, 3, 7, 12, 10, 7, 5, 3)]
    sequence = d.add("Dseq", 3, [float("inf")] + ratios, [3])
    clock = d.add("Impulse", 2, [4.0, 0.0], [2])
    ratio = d.add("Demand", 2, [clock, 0.0, sequence], [2])
    return enveloped(d, d.add("Saw", 2, [d.binary("*", freq, ratio)], [2]))


def sah_saw():
    # The sample-and-hold pitch voice of modular_clocked_bench: Saw.ar(freq x
    # (1 + 0.25 x Latch.ar(WhiteNoise.ar, Impulse.ar(8)))).
    d, freq = voice("sah_saw")
    noise = d.add("WhiteNoise", 2, [], [2])
    clock = d.add("Impulse", 2, [8.0, 0.0], [2])
    held = d.add("Latch", 2, [noise, clock], [2])
    factor = d.binary("+", d.binary("*", held, 0.25), 1.0)
    return enveloped(d, d.add("Saw", 2, [d.binary("*", freq, factor)], [2]))


def pink():
    # The pink-noise voice: noise at 0.3 under the voice's amplitude envelope
    # 5, 100, 0.8, 200 ms at audio rate, its level the voice gain 0.5
    # (velocity amount 0).
    d = SynthDef("pink", [("freq", 440.0), ("gate", 1.0)])
    gate = d.control("gate")
    noise = d.binary("*", d.add("PinkNoise", 2, [], [2]), 0.3)
    amp = d.adsr(2, gate, 0.005, 0.1, 0.8, 0.2, 0.5)
    out = d.binary("*", noise, amp)
    d.add("Out", 2, [0, out, out], [])
    return d


def wavetable2():
    # The modular wavetable voice: halfway between a sine and a saw of 16
    # harmonics (buffers 0 and 1, no mip levels), level 0.5, under the same
    # envelope as fm2.
    d = SynthDef("wavetable2", [("freq", 440.0), ("gate", 1.0)])
    freq, gate = d.control("freq"), d.control("gate")
    table = d.binary("*", d.add("VOsc", 2, [0.5, freq, 0.0], [2]), 0.5)
    amp = d.adsr(2, gate, 0.005, 0.1, 0.8, 0.2, 0.3)
    out = d.binary("*", table, amp)
    d.add("Out", 2, [0, out, out], [])
    return d


def additive8():
    # The 8-partial additive voice: sines at k x the key (k = 1..8) of level
    # 0.1 / k, each under its own envelope (the partial envelope's defaults
    # 5, 150, 0.7, 250 ms), summed, under the voice's envelope as pink's.
    d = SynthDef("additive8", [("freq", 440.0), ("gate", 1.0)])
    freq, gate = d.control("freq"), d.control("gate")
    mix = None
    for k in range(1, 9):
        env = d.adsr(2, gate, 0.005, 0.15, 0.7, 0.25, 0.1 / k)
        partial = d.binary("*", d.add("SinOsc", 2, [d.binary("*", freq, float(k)), 0.0], [2]), env)
        mix = partial if mix is None else d.binary("+", mix, partial)
    amp = d.adsr(2, gate, 0.005, 0.1, 0.8, 0.2, 0.5)
    out = d.binary("*", mix, amp)
    d.add("Out", 2, [0, out, out], [])
    return d


def wavetable2_buffers():
    # Two 4096-sample wavetables: a sine, and a saw of 16 harmonics.
    saw = [1.0 / k for k in range(1, 17)]
    return [message("/b_alloc", 0, 4096, 1), message("/b_gen", 0, "sine1", 7, 1.0),
            message("/b_alloc", 1, 4096, 1), message("/b_gen", 1, "sine1", 7, *saw)]


# name: (SynthDef, the controls of a note beyond its frequency)
VOICES = {
    "fm4": (fm4, lambda key: []),
    "sub2": (sub2, sub2_controls),
    "simple": (simple, lambda key: []),
    "saw": (saw, lambda key: []),
    "syncsaw": (syncsaw, lambda key: []),
    "unison7": (unison7, lambda key: []),
    "rlpf": (rlpf, lambda key: []),
    "moog": (moog, lambda key: []),
    "comb": (comb, lambda key: []),
    "contour": (contour, lambda key: []),
    "mseg": (mseg, lambda key: []),
    "slew": (slew, lambda key: []),
    "playbuf": (playbuf, lambda key: []),
    "grainbuf": (grainbuf, lambda key: []),
    "seq_saw": (seq_saw, lambda key: []),
    "sah_saw": (sah_saw, lambda key: []),
    "pink": (pink, lambda key: []),
    "additive8": (additive8, lambda key: []),
    "fm2": (fm2, lambda key: []),
    "wavetable2": (wavetable2, lambda key: []),
}

# The buffers a voice reads, allocated before its notes.
BUFFERS = {
    "playbuf": [(0, SAMPLE_FRAMES, 2)],
    "grainbuf": [(1, SAMPLE_FRAMES, 1)],
}

# name: the messages that set up what its notes read (its buffers)
SETUP = {"wavetable2": wavetable2_buffers}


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


def write_score(voice, notes, seconds, path):
    make, note_controls = VOICES[voice]
    synthdef = make()
    file = b"SCgf" + struct.pack(">ih", 2, 1) + synthdef.bytes()
    starts = []
    for n in range(notes):
        key = 36 + n % 48
        controls = ["freq", 440 * 2 ** ((key - 69) / 12)] + note_controls(key)
        starts.append(message("/s_new", synthdef.name, 1000 + n, 1, 0, *controls))
    with open(path, "wb") as score:
        buffers = [message("/b_alloc", n, frames, channels) for n, frames, channels in BUFFERS.get(voice, [])]
        setup = SETUP[voice]() if voice in SETUP else []
        score.write(bundle(0, [message("/d_recv", file)] + buffers + setup))
        score.write(bundle(0, starts))
        score.write(bundle(seconds, [message("/c_set", 0, 0.0)]))


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] not in VOICES:
        sys.exit("usage: scsynth_score.py {%s} NOTES SECONDS FILE" % ",".join(VOICES))
    write_score(sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
