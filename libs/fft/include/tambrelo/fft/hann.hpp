#pragma once
// The magnitude spectrum of a block of samples: the mean removed, a symmetric
// Hann window over the samples used, zeros to the transform size, then the
// forward transform. All arithmetic is binary32.

#include <cstddef>
#include <span>
#include <vector>

namespace tambrelo {

// N/2 + 1 magnitudes (DC to Nyquist), N the smallest power of two not below
// max(size, 2). At most the first N samples are used; no samples give zeros.
std::vector<float> hann_magnitude_spectrum(std::span<const float> samples, std::size_t size);

// The transform size the spectrum uses for a requested size.
std::size_t spectrum_transform_size(std::size_t size) noexcept;

}  // namespace tambrelo
