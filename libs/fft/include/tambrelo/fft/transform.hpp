#pragma once
// An in-place radix-2 Fourier transform in binary32 for the self-tests' pitch
// check; not for the audio thread (every level allocates its halves).

#include <span>

namespace tambrelo {

// Recursive decimation in time over one complex sequence held as two
// sequences of the same power-of-two length. Neither direction scales: the
// inverse of the forward transform is the input times the length. Every
// level computes its twiddle factors from its own length, with no table.
void radix2_fft(std::span<float> real, std::span<float> imaginary, bool inverse);

}  // namespace tambrelo
