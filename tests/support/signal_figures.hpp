#pragma once
// Figures of band-limited test signals: a binary64 FFT, the tone figure of a
// coherent tone, the sweep figure of an exponential sweep, reference saws
// (naive and PolyBLEP).

#include <complex>
#include <cstddef>
#include <vector>

namespace tambrelo::test {

// In-place radix-2 transform; the size must be a power of two.
void fft(std::vector<std::complex<double>>& data);

// Magnitudes of bins 0 .. n/2 of a real signal (its length a power of two).
std::vector<double> magnitude_spectrum(const std::vector<double>& signal);

// dB between the fundamental (at bin `fundamental_bin`, a coherent tone) and
// the strongest bin off the harmonic grid (DC excluded).
double tone_figure(const std::vector<double>& signal, std::size_t fundamental_bin);

// For a sweep whose fundamental at sample n is frequency_hz[n]: in every
// 4096-sample frame (Kaiser β 20, hop 2048) whose lowest fundamental is above
// 1 kHz, the dB between the frame's strongest line and its strongest line more
// than 100 Hz below the lowest fundamental; the smallest over all frames.
double sweep_figure(const std::vector<double>& signal, const std::vector<double>& frequency_hz, double rate);

// Reference saws at the output rate: 2w − 1, and with the PolyBLEP residual
// subtracted at each wrap (binary64).
std::vector<double> naive_saw(const std::vector<double>& frequency_hz, double rate);
std::vector<double> polyblep_saw(const std::vector<double>& frequency_hz, double rate);

}  // namespace tambrelo::test
