/*
 * Computes a Fourier transform in place by recursive halving. radix2_fft checks the lengths and
 * picks the direction; transform then copies out the even and odd samples, transforms each half
 * and merges them back into the caller's spans.
 */
#include "tambrelo/fft/transform.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {
namespace {

// The binary32 value of 2 pi.
constexpr float kTwoPi = 6.2831855f;

// `sign` is the whole signed turn, plus or minus 2 pi, not just 1 or -1.
void transform(std::span<float> real, std::span<float> imaginary, float sign) {
  const std::size_t length = real.size();
  if (length <= 1) {
    return;
  }
  const std::size_t half = length / 2;

  // Split into the even- and odd-indexed halves and transform each.
  std::vector<float> even_re(half), even_im(half), odd_re(half), odd_im(half);
  // Copies are needed because the merge below overwrites the input.
  for (std::size_t k = 0; k < half; ++k) {
    even_re[k] = real[2 * k];
    even_im[k] = imaginary[2 * k];
    odd_re[k] = real[2 * k + 1];
    odd_im[k] = imaginary[2 * k + 1];
  }
  transform(even_re, even_im, sign);
  transform(odd_re, odd_im, sign);

  // Butterflies with this level's own twiddle factors.
  const float length_f = static_cast<float>(length);
  // For length 8, k = 2 forward gives -pi/2. Half a turn further the factor only changes sign, so
  // one product serves outputs k and k + half.
  for (std::size_t k = 0; k < half; ++k) {
    const float angle = (static_cast<float>(k) * sign) / length_f;
    const float c = std::cos(angle);
    const float d = std::sin(angle);
    const float t_re = c * odd_re[k] - d * odd_im[k];
    const float t_im = d * odd_re[k] + c * odd_im[k];
    real[k] = even_re[k] + t_re;
    imaginary[k] = even_im[k] + t_im;
    real[k + half] = even_re[k] - t_re;
    imaginary[k + half] = even_im[k] - t_im;
  }
}

}  // namespace

void radix2_fft(std::span<float> real, std::span<float> imaginary, bool inverse) {
  // Checked once: halving a power of two keeps it one.
  TAMBRELO_INVARIANT(real.size() == imaginary.size() && (real.size() <= 1 || std::has_single_bit(real.size())),
                     "transform halves have one power-of-two length");
  transform(real, imaginary, inverse ? kTwoPi : -kTwoPi);
}

}  // namespace tambrelo
