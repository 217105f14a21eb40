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
    "fm2": (fm2, lambda key: []),
    "wavetable2": (wavetable2, lambda key: []),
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
        score.write(bundle(0, [message("/d_recv", file)] + (SETUP[voice]() if voice in SETUP else [])))
        score.write(bundle(0, starts))
        score.write(bundle(seconds, [message("/c_set", 0, 0.0)]))


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] not in VOICES:
        sys.exit("usage: scsynth_score.py {%s} NOTES SECONDS FILE" % ",".join(VOICES))
    write_score(sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
