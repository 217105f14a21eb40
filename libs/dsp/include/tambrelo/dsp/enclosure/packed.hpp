#pragma once
// Packed enclosure kernels: one interval update applied to every element of a
// slice, four elements at a time with AVX2, bit-identical to the portable loop.
// The accumulator is updated in place and must not alias the other slices. The
// AVX2 flag is the owner's `cpu_has_avx2` answer, passed on every call; the
// AVX2 bodies run only behind a true flag. Nothing allocates; any thread.

#include <span>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

// acc[i] = add_exact_zero(c[i], mul_exact_zero(acc[i], x)). Lengths must match.
void horner_step_packed(bool avx2, Enclosure x, std::span<const Enclosure> coefficients,
                        std::span<Enclosure> accumulator) noexcept;
// acc[i] = add_exact_zero(acc[i], mul_exact_zero(x, c[i])); a zero c[i] leaves
// acc[i] untouched. Lengths must match.
void axpy_packed(bool avx2, Enclosure x, std::span<const Enclosure> coefficients,
                 std::span<Enclosure> accumulator) noexcept;
// acc[i] = add_exact_zero(acc[i], s · add_exact_zero(a[i], b[i])). A zero s of
// either sign leaves the accumulator untouched. Lengths must match.
void symmetric_axpy_packed(bool avx2, double s, std::span<const Enclosure> a, std::span<const Enclosure> b,
                           std::span<Enclosure> accumulator) noexcept;

// Bodies. The portable ones process the shortest of their slices.
void horner_step_packed_portable(Enclosure x, std::span<const Enclosure> coefficients,
                                 std::span<Enclosure> accumulator) noexcept;
void axpy_packed_portable(Enclosure x, std::span<const Enclosure> coefficients,
                          std::span<Enclosure> accumulator) noexcept;
void symmetric_axpy_packed_portable(double s, std::span<const Enclosure> a, std::span<const Enclosure> b,
                                    std::span<Enclosure> accumulator) noexcept;

// AVX2 bodies: only behind a true flag. The stepped-over slice (the
// accumulator; the coefficients for axpy) must be no longer than the others,
// or the program stops. An exactly zero x or s runs the portable body.
void horner_step_packed_avx2(Enclosure x, std::span<const Enclosure> coefficients,
                             std::span<Enclosure> accumulator) noexcept;
void axpy_packed_avx2(Enclosure x, std::span<const Enclosure> coefficients, std::span<Enclosure> accumulator) noexcept;
void symmetric_axpy_packed_avx2(double s, std::span<const Enclosure> a, std::span<const Enclosure> b,
                                std::span<Enclosure> accumulator) noexcept;
// acc[i] = add_exact_zero(c[i], mul_exact_zero(acc[i], x[i])), with acc[i] =
// c[i] where x[i] is exactly zero.
void horner_step_elementwise_avx2(std::span<const Enclosure> x, std::span<const Enclosure> coefficients,
                                  std::span<Enclosure> accumulator) noexcept;

}  // namespace tambrelo::dsp
