/*
 * Wraps SSE, AVX and AVX-512 registers in small value types that share operator and function
 * names, so a kernel template written over a lane type can be compiled at several widths.
 * Comparisons yield a mask, which goes to select to choose lanes without branching, or through
 * bits to an int for a scalar test. The helpers taking `shifted` read an integer straight out of a
 * double's mantissa, so the caller must pass the sum before subtracting the shift constant again.
 * The generator steps update the caller's array in place; the other helpers keep no state. Memory
 * passed to loads and stores must be aligned to the full register.
 */
#pragma once
// Lane types of the SIMD tiers: 4, 8 or 16 floats and 2, 4 or 8 doubles, with
// the handful of operations the voice kernels need. Only the per-tier kernel
// files include this header, each compiled with its own instruction-set flags;
// everything here has internal linkage, so one tier's code can never stand in
// for another's at link time.
//
// Every operation is the IEEE operation of the scalar code it replaces, lane by
// lane: no reordering, no flush-to-zero, and no fused multiply-add outside the
// sines (which may differ from the C library's in the last bits anyway) and
// the exact division of divide.hpp. min_of, max_of
// and clamp_of pick operands exactly as std::min, std::max and std::clamp do.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// (The AVX-512 forms use zero-masked intrinsics where the plain ones would do:
// GCC 12 takes the plain ones' undefined pass-through for an uninitialised read.)

#if !defined(__SSE4_1__)
#error "lanes.hpp needs at least SSE4.1: include it only from a tier kernel file"
#endif

// The attribute has the compiler expand a helper at its call even where its own heuristics would
// not, so vectors stay in registers instead of crossing a call for one or two instructions.
#define TAMBRELO_LANE inline __attribute__((always_inline))

namespace tambrelo::simd {
namespace {

// ---- 4 floats, 2 doubles ------------------------------------------------------

struct M4 {
  // One 32-bit lane per float, all ones for true and zero for false. It is a bit pattern, not a
  // number: read as a float, a true lane is a NaN.
  __m128 v;
};
// Value, kLanes and Mask let a template ask a lane type for its element, its width and its
// comparison result without naming a register type.
struct F4 {
  __m128 v;
  using Value = float;
  static constexpr int kLanes = 4;
  using Mask = M4;
  static TAMBRELO_LANE F4 splat(float x) { return {_mm_set1_ps(x)}; }
  // p must be 16-byte aligned, here and in store; the aligned moves can fault on other addresses.
  static TAMBRELO_LANE F4 load(const float* p) { return {_mm_load_ps(p)}; }
  TAMBRELO_LANE void store(float* p) const { _mm_store_ps(p, v); }
};
TAMBRELO_LANE F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
TAMBRELO_LANE F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
TAMBRELO_LANE F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
TAMBRELO_LANE F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
// A lane with a NaN on either side compares false, so negating a < b is not the same as a >= b.
TAMBRELO_LANE M4 operator<(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
TAMBRELO_LANE M4 operator<=(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
TAMBRELO_LANE M4 operator>=(F4 a, F4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
TAMBRELO_LANE M4 operator==(F4 a, F4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
// True where either side is NaN, unlike the other compares, so x != x finds the NaN lanes.
TAMBRELO_LANE M4 operator!=(F4 a, F4 b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
TAMBRELO_LANE M4 operator&(M4 a, M4 b) { return {_mm_and_ps(a.v, b.v)}; }
TAMBRELO_LANE M4 operator|(M4 a, M4 b) { return {_mm_or_ps(a.v, b.v)}; }
// The intrinsic inverts its first operand, which is why b is passed first.
TAMBRELO_LANE M4 and_not(M4 a, M4 b) { return {_mm_andnot_ps(b.v, a.v)}; }  // a and not b
// Collects the lanes' sign bits with lane 0 in bit 0: lanes 0 and 2 true give 1 + 4 = 5.
TAMBRELO_LANE int bits(M4 m) { return _mm_movemask_ps(m.v); }
// The inverse of bits. The unnamed F4 carries no data; it selects the overload, since the int
// alone does not tell the lane type.
TAMBRELO_LANE M4 mask_from_bits(F4, int b) {
  const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
  // Each lane keeps just its own bit of b, and the compare widens it to a full mask. For b = 5 the
  // lanes hold 1, 0, 4, 0, so lanes 0 and 2 match.
  const __m128i set = _mm_and_si128(_mm_set1_epi32(b), lane_bits);
  return {_mm_castsi128_ps(_mm_cmpeq_epi32(set, lane_bits))};
}
// The blend looks at the sign bit of each mask lane and takes its second operand where it is set,
// so `no` goes first. Both inputs are already computed; nothing is skipped.
TAMBRELO_LANE F4 select(M4 m, F4 yes, F4 no) { return {_mm_blendv_ps(no.v, yes.v, m.v)}; }
// The instruction returns its second operand on a tie or a NaN. Passing b first therefore yields a
// in those cases, as std::min(a, b) does; swapping the arguments would change results for NaN and
// for zeros of opposite sign.
TAMBRELO_LANE F4 min_of(F4 a, F4 b) { return {_mm_min_ps(b.v, a.v)}; }
TAMBRELO_LANE F4 max_of(F4 a, F4 b) { return {_mm_max_ps(b.v, a.v)}; }
// -0.0f has the sign bit alone set, so and-not clears the sign and leaves the rest, NaN payloads
// included.
TAMBRELO_LANE F4 abs_of(F4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }

struct M2d {
  __m128d v;
};
struct D2 {
  __m128d v;
  using Value = double;
  static constexpr int kLanes = 2;
  using Mask = M2d;
  static TAMBRELO_LANE D2 splat(double x) { return {_mm_set1_pd(x)}; }
  // Two doubles fill the same 16 bytes as four floats, so the alignment rule is that of F4.
  static TAMBRELO_LANE D2 load(const double* p) { return {_mm_load_pd(p)}; }
  TAMBRELO_LANE void store(double* p) const { _mm_store_pd(p, v); }
};
TAMBRELO_LANE D2 operator+(D2 a, D2 b) { return {_mm_add_pd(a.v, b.v)}; }
TAMBRELO_LANE D2 operator-(D2 a, D2 b) { return {_mm_sub_pd(a.v, b.v)}; }
TAMBRELO_LANE D2 operator*(D2 a, D2 b) { return {_mm_mul_pd(a.v, b.v)}; }
TAMBRELO_LANE D2 operator/(D2 a, D2 b) { return {_mm_div_pd(a.v, b.v)}; }
TAMBRELO_LANE M2d operator==(D2 a, D2 b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
TAMBRELO_LANE M2d operator>=(D2 a, D2 b) { return {_mm_cmpge_pd(a.v, b.v)}; }
TAMBRELO_LANE M2d operator<(D2 a, D2 b) { return {_mm_cmplt_pd(a.v, b.v)}; }
TAMBRELO_LANE M2d operator|(M2d a, M2d b) { return {_mm_or_pd(a.v, b.v)}; }
TAMBRELO_LANE int bits(M2d m) { return _mm_movemask_pd(m.v); }
TAMBRELO_LANE M2d mask_from_bits(D2, int b) {
  // This intrinsic takes the highest lane first, unlike the setr form used for floats: lane 0 gets
  // 1 and lane 1 gets 2.
  const __m128i lane_bits = _mm_set_epi64x(2, 1);
  const __m128i set = _mm_and_si128(_mm_set1_epi64x(b), lane_bits);
  return {_mm_castsi128_pd(_mm_cmpeq_epi64(set, lane_bits))};
}
TAMBRELO_LANE D2 select(M2d m, D2 yes, D2 no) { return {_mm_blendv_pd(no.v, yes.v, m.v)}; }
// Lanes whose magnitude is not at most `limit` (NaN included).
TAMBRELO_LANE M2d beyond(D2 a, D2 limit) { return {_mm_cmpnle_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), a.v), limit.v)}; }
// For q + 1.5 x 2^52 holding an integer q in its low mantissa bits: the lanes
// where q is odd, and q's bit 1 moved to the sign bit.
TAMBRELO_LANE M2d odd_lanes(D2 shifted) {
  // At this magnitude neighbouring doubles differ by 1, so the low mantissa bits hold q in two's
  // complement and the lowest bit gives parity for negative q too. The compare turns that bit into
  // a full-lane mask.
  const __m128i one = _mm_set1_epi64x(1);
  return {_mm_castsi128_pd(_mm_cmpeq_epi64(_mm_and_si128(_mm_castpd_si128(shifted.v), one), one))};
}
TAMBRELO_LANE D2 bit1_as_sign(D2 shifted) {
  // Bit 1 is set when q mod 4 is 2 or 3, the quadrants where the sines change sign. For q = 2, 2
  // << 62 is exactly the sign bit; for q = 5 the bit is clear and the lane is +0.
  const __m128i two = _mm_set1_epi64x(2);
  return {_mm_castsi128_pd(_mm_slli_epi64(_mm_and_si128(_mm_castpd_si128(shifted.v), two), 62))};
}
// `sign` should hold nothing but sign bits, as bit1_as_sign returns, since the xor would alter
// exponent or mantissa with others.
TAMBRELO_LANE D2 flip_sign(D2 a, D2 sign) { return {_mm_xor_pd(a.v, sign.v)}; }
// 2^q for the q held in `shifted` (see odd_lanes), |q| <= 1022: q + 1023 into
// the exponent field, the rest of the bits shifted out.
TAMBRELO_LANE D2 pow2_of_shifted(D2 shifted) {
  // For q = 3 the low bits become 1026, and the shift by 52 leaves an exponent field of 1026 over
  // a zero mantissa: 2^3 = 8. For q = -1 it is 1022, giving 0.5. The limit on q keeps the sum
  // between 1 and 2045, clear of the field values for zero and infinity and of the sign bit.
  return {_mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(shifted.v), _mm_set1_epi64x(1023)), 52))};
}

// ---- 8 floats, 4 doubles ------------------------------------------------------
#if defined(__AVX2__)

struct M8 {
  __m256 v;
};
struct F8 {
  __m256 v;
  using Value = float;
  static constexpr int kLanes = 8;
  using Mask = M8;
  static TAMBRELO_LANE F8 splat(float x) { return {_mm256_set1_ps(x)}; }
  // The aligned forms need 32-byte alignment here, twice that of F4.
  static TAMBRELO_LANE F8 load(const float* p) { return {_mm256_load_ps(p)}; }
  TAMBRELO_LANE void store(float* p) const { _mm256_store_ps(p, v); }
};
TAMBRELO_LANE F8 operator+(F8 a, F8 b) { return {_mm256_add_ps(a.v, b.v)}; }
TAMBRELO_LANE F8 operator-(F8 a, F8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
TAMBRELO_LANE F8 operator*(F8 a, F8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
TAMBRELO_LANE F8 operator/(F8 a, F8 b) { return {_mm256_div_ps(a.v, b.v)}; }
// The _OS predicates are false on NaN, matching the SSE compares of F4, so a kernel gives the same
// masks at either width.
TAMBRELO_LANE M8 operator<(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OS)}; }
TAMBRELO_LANE M8 operator<=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OS)}; }
TAMBRELO_LANE M8 operator>=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OS)}; }
TAMBRELO_LANE M8 operator==(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
// _UQ makes NaN lanes true, as in F4; an ordered predicate would hide them.
TAMBRELO_LANE M8 operator!=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)}; }
TAMBRELO_LANE M8 operator&(M8 a, M8 b) { return {_mm256_and_ps(a.v, b.v)}; }
TAMBRELO_LANE M8 operator|(M8 a, M8 b) { return {_mm256_or_ps(a.v, b.v)}; }
TAMBRELO_LANE M8 and_not(M8 a, M8 b) { return {_mm256_andnot_ps(b.v, a.v)}; }
TAMBRELO_LANE int bits(M8 m) { return _mm256_movemask_ps(m.v); }
TAMBRELO_LANE M8 mask_from_bits(F8, int b) {
  // One bit per lane up to 128, so b carries eight lanes and higher bits of it are ignored.
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i set = _mm256_and_si256(_mm256_set1_epi32(b), lane_bits);
  return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane_bits))};
}
TAMBRELO_LANE F8 select(M8 m, F8 yes, F8 no) { return {_mm256_blendv_ps(no.v, yes.v, m.v)}; }
// b goes first for the same tie and NaN behaviour as in F4.
TAMBRELO_LANE F8 min_of(F8 a, F8 b) { return {_mm256_min_ps(b.v, a.v)}; }
TAMBRELO_LANE F8 max_of(F8 a, F8 b) { return {_mm256_max_ps(b.v, a.v)}; }
TAMBRELO_LANE F8 abs_of(F8 a) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v)}; }

struct M4d {
  __m256d v;
};
struct D4 {
  __m256d v;
  using Value = double;
  static constexpr int kLanes = 4;
  using Mask = M4d;
  static TAMBRELO_LANE D4 splat(double x) { return {_mm256_set1_pd(x)}; }
  // Needs 32-byte alignment, as does store.
  static TAMBRELO_LANE D4 load(const double* p) { return {_mm256_load_pd(p)}; }
  TAMBRELO_LANE void store(double* p) const { _mm256_store_pd(p, v); }
};
TAMBRELO_LANE D4 operator+(D4 a, D4 b) { return {_mm256_add_pd(a.v, b.v)}; }
TAMBRELO_LANE D4 operator-(D4 a, D4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
TAMBRELO_LANE D4 operator*(D4 a, D4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
TAMBRELO_LANE D4 operator/(D4 a, D4 b) { return {_mm256_div_pd(a.v, b.v)}; }
TAMBRELO_LANE M4d operator==(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
TAMBRELO_LANE M4d operator>=(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OS)}; }
TAMBRELO_LANE M4d operator<(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OS)}; }
TAMBRELO_LANE M4d operator|(M4d a, M4d b) { return {_mm256_or_pd(a.v, b.v)}; }
TAMBRELO_LANE int bits(M4d m) { return _mm256_movemask_pd(m.v); }
TAMBRELO_LANE M4d mask_from_bits(D4, int b) {
  const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
  const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(b), lane_bits);
  return {_mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane_bits))};
}
TAMBRELO_LANE D4 select(M4d m, D4 yes, D4 no) { return {_mm256_blendv_pd(no.v, yes.v, m.v)}; }
TAMBRELO_LANE M4d beyond(D4 a, D4 limit) {
  // "Not less or equal, unordered" also catches NaN. A plain greater-than would be false for NaN,
  // and the sines would then not send that lane to the C library.
  return {_mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v), limit.v, _CMP_NLE_UQ)};
}
TAMBRELO_LANE M4d odd_lanes(D4 shifted) {
  const __m256i one = _mm256_set1_epi64x(1);
  return {_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(_mm256_castpd_si256(shifted.v), one), one))};
}
TAMBRELO_LANE D4 bit1_as_sign(D4 shifted) {
  const __m256i two = _mm256_set1_epi64x(2);
  // The 256-bit shift works within each 64-bit lane, so no bit crosses into a neighbour.
  return {_mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(_mm256_castpd_si256(shifted.v), two), 62))};
}
TAMBRELO_LANE D4 flip_sign(D4 a, D4 sign) { return {_mm256_xor_pd(a.v, sign.v)}; }
TAMBRELO_LANE D4 pow2_of_shifted(D4 shifted) {
  return {_mm256_castsi256_pd(
      _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(shifted.v), _mm256_set1_epi64x(1023)), 52))};
}

#endif

// ---- 16 floats, 8 doubles -----------------------------------------------------
#if defined(__AVX512F__)

struct M16 {
  // AVX-512 compares write one bit per lane into a mask register, so this mask is an integer
  // rather than a vector. Code that must work at all widths has to go through bits, select and the
  // operators, not the member.
  __mmask16 v;
};
struct F16 {
  __m512 v;
  using Value = float;
  static constexpr int kLanes = 16;
  using Mask = M16;
  static TAMBRELO_LANE F16 splat(float x) { return {_mm512_set1_ps(x)}; }
  // Needs 64-byte alignment, as does store.
  static TAMBRELO_LANE F16 load(const float* p) { return {_mm512_load_ps(p)}; }
  TAMBRELO_LANE void store(float* p) const { _mm512_store_ps(p, v); }
};
TAMBRELO_LANE F16 operator+(F16 a, F16 b) { return {_mm512_add_ps(a.v, b.v)}; }
TAMBRELO_LANE F16 operator-(F16 a, F16 b) { return {_mm512_sub_ps(a.v, b.v)}; }
TAMBRELO_LANE F16 operator*(F16 a, F16 b) { return {_mm512_mul_ps(a.v, b.v)}; }
// The mask 0xFFFF enables all 16 lanes, so the zeroing never takes effect and this is a plain
// division.
TAMBRELO_LANE F16 operator/(F16 a, F16 b) { return {_mm512_maskz_div_ps(0xFFFF, a.v, b.v)}; }
TAMBRELO_LANE M16 operator<(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OS)}; }
TAMBRELO_LANE M16 operator<=(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LE_OS)}; }
TAMBRELO_LANE M16 operator>=(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GE_OS)}; }
TAMBRELO_LANE M16 operator==(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ)}; }
TAMBRELO_LANE M16 operator!=(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_NEQ_UQ)}; }
TAMBRELO_LANE M16 operator&(M16 a, M16 b) { return {static_cast<__mmask16>(a.v & b.v)}; }
TAMBRELO_LANE M16 operator|(M16 a, M16 b) { return {static_cast<__mmask16>(a.v | b.v)}; }
// ~ works on a promoted int and sets the high bits too; the and with a.v removes them again before
// the cast.
TAMBRELO_LANE M16 and_not(M16 a, M16 b) { return {static_cast<__mmask16>(a.v & ~b.v)}; }
// The mask already has lane 0 in bit 0, so no gathering is needed; the result lies in 0 to 65535.
TAMBRELO_LANE int bits(M16 m) { return m.v; }
TAMBRELO_LANE M16 mask_from_bits(F16, int b) { return {static_cast<__mmask16>(b)}; }
// A set bit takes the last operand, so `no` precedes `yes` as in the narrower blends.
TAMBRELO_LANE F16 select(M16 m, F16 yes, F16 no) { return {_mm512_mask_blend_ps(m.v, no.v, yes.v)}; }
TAMBRELO_LANE F16 min_of(F16 a, F16 b) { return {_mm512_maskz_min_ps(0xFFFF, b.v, a.v)}; }
TAMBRELO_LANE F16 max_of(F16 a, F16 b) { return {_mm512_maskz_max_ps(0xFFFF, b.v, a.v)}; }
// Done on integers because the floating-point logic instructions at 512 bits belong to AVX-512DQ,
// while this section requires just AVX-512F. flip_sign and beyond for D8 do the same.
TAMBRELO_LANE F16 abs_of(F16 a) {
  return {_mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a.v), _mm512_set1_epi32(0x7FFFFFFF)))};
}

struct M8d {
  // Eight lanes fit in eight bits; widening to int in bits gives 0 to 255.
  __mmask8 v;
};
struct D8 {
  __m512d v;
  using Value = double;
  static constexpr int kLanes = 8;
  using Mask = M8d;
  static TAMBRELO_LANE D8 splat(double x) { return {_mm512_set1_pd(x)}; }
  static TAMBRELO_LANE D8 load(const double* p) { return {_mm512_load_pd(p)}; }
  TAMBRELO_LANE void store(double* p) const { _mm512_store_pd(p, v); }
};
TAMBRELO_LANE D8 operator+(D8 a, D8 b) { return {_mm512_add_pd(a.v, b.v)}; }
TAMBRELO_LANE D8 operator-(D8 a, D8 b) { return {_mm512_sub_pd(a.v, b.v)}; }
TAMBRELO_LANE D8 operator*(D8 a, D8 b) { return {_mm512_mul_pd(a.v, b.v)}; }
TAMBRELO_LANE D8 operator/(D8 a, D8 b) { return {_mm512_maskz_div_pd(0xFF, a.v, b.v)}; }
TAMBRELO_LANE M8d operator==(D8 a, D8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ)}; }
TAMBRELO_LANE M8d operator>=(D8 a, D8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OS)}; }
TAMBRELO_LANE M8d operator<(D8 a, D8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OS)}; }
TAMBRELO_LANE M8d operator|(M8d a, M8d b) { return {static_cast<__mmask8>(a.v | b.v)}; }
TAMBRELO_LANE int bits(M8d m) { return m.v; }
TAMBRELO_LANE M8d mask_from_bits(D8, int b) { return {static_cast<__mmask8>(b)}; }
TAMBRELO_LANE D8 select(M8d m, D8 yes, D8 no) { return {_mm512_mask_blend_pd(m.v, no.v, yes.v)}; }
TAMBRELO_LANE M8d beyond(D8 a, D8 limit) {
  const __m512d magnitude =
      _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a.v), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFF)));
  // NaN counts as beyond here too, as the unordered predicate is true for it.
  return {_mm512_cmp_pd_mask(magnitude, limit.v, _CMP_NLE_UQ)};
}
TAMBRELO_LANE M8d odd_lanes(D8 shifted) {
  // The test sets a lane's bit where the and is nonzero. With a single bit tested, that equals the
  // compare-to-one of the narrower versions.
  return {_mm512_test_epi64_mask(_mm512_castpd_si512(shifted.v), _mm512_set1_epi64(1))};
}
TAMBRELO_LANE D8 bit1_as_sign(D8 shifted) {
  const __m512i two = _mm512_set1_epi64(2);
  return {
      _mm512_castsi512_pd(_mm512_maskz_slli_epi64(0xFF, _mm512_and_si512(_mm512_castpd_si512(shifted.v), two), 62))};
}
TAMBRELO_LANE D8 flip_sign(D8 a, D8 sign) {
  return {_mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a.v), _mm512_castpd_si512(sign.v)))};
}
TAMBRELO_LANE D8 pow2_of_shifted(D8 shifted) {
  // Both steps run in the full eight lanes; the bits of the shift constant above q leave through
  // the top in the shift by 52.
  const __m512i biased = _mm512_maskz_add_epi64(0xFF, _mm512_castpd_si512(shifted.v), _mm512_set1_epi64(1023));
  return {_mm512_castsi512_pd(_mm512_maskz_slli_epi64(0xFF, biased, 52))};
}

#endif

// ---- fused multiply-add, for the tiers built with it ------------------------------
#if defined(__FMA__)
// a x b + c, c - a x b and a x b - c, each rounded once.
TAMBRELO_LANE D2 fma(D2 a, D2 b, D2 c) { return {_mm_fmadd_pd(a.v, b.v, c.v)}; }
// The single rounding lets a kernel recover what a product lost: with p = a x b rounded, fms(a, b,
// p) is the rounding error itself, barring underflow. A separate multiply and subtract would give
// zero.
TAMBRELO_LANE D2 fnma(D2 a, D2 b, D2 c) { return {_mm_fnmadd_pd(a.v, b.v, c.v)}; }
TAMBRELO_LANE D2 fms(D2 a, D2 b, D2 c) { return {_mm_fmsub_pd(a.v, b.v, c.v)}; }
// These overloads name the 256-bit types, so a build that defines __FMA__ must define __AVX2__ as
// well.
TAMBRELO_LANE D4 fma(D4 a, D4 b, D4 c) { return {_mm256_fmadd_pd(a.v, b.v, c.v)}; }
TAMBRELO_LANE D4 fnma(D4 a, D4 b, D4 c) { return {_mm256_fnmadd_pd(a.v, b.v, c.v)}; }
TAMBRELO_LANE D4 fms(D4 a, D4 b, D4 c) { return {_mm256_fmsub_pd(a.v, b.v, c.v)}; }
TAMBRELO_LANE F4 fma(F4 a, F4 b, F4 c) { return {_mm_fmadd_ps(a.v, b.v, c.v)}; }
TAMBRELO_LANE F4 fnma(F4 a, F4 b, F4 c) { return {_mm_fnmadd_ps(a.v, b.v, c.v)}; }
TAMBRELO_LANE F4 fms(F4 a, F4 b, F4 c) { return {_mm_fmsub_ps(a.v, b.v, c.v)}; }
TAMBRELO_LANE F8 fma(F8 a, F8 b, F8 c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
TAMBRELO_LANE F8 fnma(F8 a, F8 b, F8 c) { return {_mm256_fnmadd_ps(a.v, b.v, c.v)}; }
TAMBRELO_LANE F8 fms(F8 a, F8 b, F8 c) { return {_mm256_fmsub_ps(a.v, b.v, c.v)}; }
#if defined(__AVX512F__)
TAMBRELO_LANE D8 fma(D8 a, D8 b, D8 c) { return {_mm512_fmadd_pd(a.v, b.v, c.v)}; }
TAMBRELO_LANE D8 fnma(D8 a, D8 b, D8 c) { return {_mm512_fnmadd_pd(a.v, b.v, c.v)}; }
TAMBRELO_LANE D8 fms(D8 a, D8 b, D8 c) { return {_mm512_fmsub_pd(a.v, b.v, c.v)}; }
TAMBRELO_LANE F16 fma(F16 a, F16 b, F16 c) { return {_mm512_fmadd_ps(a.v, b.v, c.v)}; }
TAMBRELO_LANE F16 fnma(F16 a, F16 b, F16 c) { return {_mm512_fnmadd_ps(a.v, b.v, c.v)}; }
TAMBRELO_LANE F16 fms(F16 a, F16 b, F16 c) { return {_mm512_fmsub_ps(a.v, b.v, c.v)}; }
#endif
#endif

// ---- 32-bit unsigned integers beside floats of the same lane count -------------

// The step of a 32-bit linear congruential generator, x a + c (wrapping), in
// the lanes of `m`; and x >> 8 as floats (exact: below 2^24).
TAMBRELO_LANE void lcg_step(M4 m, std::uint32_t* x, std::uint32_t a, std::uint32_t c) {
  // x must point at four 16-byte aligned integers, even when the mask selects fewer, since the
  // whole vector is read and written back.
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(x));
  // mullo keeps the low 32 bits of each product, which are the same for signed and unsigned
  // operands, so the casts to int do not change the result. With a = 5 and c = 1, x = 3 steps to
  // 16.
  const __m128i next =
      _mm_add_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(static_cast<int>(a))), _mm_set1_epi32(static_cast<int>(c)));
  // Unselected lanes get their old value back, so those generators do not advance. The float casts
  // only relabel the register and the blend copies bits, so integers that look like NaN pass
  // unchanged.
  _mm_store_si128(reinterpret_cast<__m128i*>(x),
                  _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(v), _mm_castsi128_ps(next), m.v)));
}
TAMBRELO_LANE F4 top_24_bits(F4, const std::uint32_t* x) {
  // The conversion reads signed integers. The logical shift first brings the value to at most
  // 16777215, so it cannot appear negative and fits a float's 24-bit significand: 0xFFFFFFFF gives
  // 16777215.0 and 256 gives 1.0.
  return {_mm_cvtepi32_ps(_mm_srli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(x)), 8))};
}
#if defined(__AVX2__)
TAMBRELO_LANE void lcg_step(M8 m, std::uint32_t* x, std::uint32_t a, std::uint32_t c) {
  // Eight integers, 32-byte aligned.
  const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(x));
  const __m256i next = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(static_cast<int>(a))),
                                        _mm256_set1_epi32(static_cast<int>(c)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(x),
                     _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(v), _mm256_castsi256_ps(next), m.v)));
}
TAMBRELO_LANE F8 top_24_bits(F8, const std::uint32_t* x) {
  return {_mm256_cvtepi32_ps(_mm256_srli_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(x)), 8))};
}
#endif
#if defined(__AVX512F__)
TAMBRELO_LANE void lcg_step(M16 m, std::uint32_t* x, std::uint32_t a, std::uint32_t c) {
  // Sixteen integers, 64-byte aligned.
  const __m512i v = _mm512_load_si512(x);
  const __m512i next = _mm512_add_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(static_cast<int>(a))),
                                        _mm512_set1_epi32(static_cast<int>(c)));
  // Takes `next` where the mask bit is set and writes v back elsewhere, so the mask register
  // serves directly without a float cast.
  _mm512_store_si512(x, _mm512_mask_blend_epi32(m.v, v, next));
}
TAMBRELO_LANE F16 top_24_bits(F16, const std::uint32_t* x) {
  return {_mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_maskz_srli_epi32(0xFFFF, _mm512_load_si512(x), 8))};
}
#endif

// The xorshift step x ^= x << 13; x ^= x >> 17; x ^= x << 5 in the lanes of `m`.
TAMBRELO_LANE void xorshift_step(M4 m, std::uint32_t* x) {
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(x));
  // The three steps depend on one another, each using the previous result, so their order fixes
  // the sequence. From 1 they give 8193, then 8193 again, then 270369. A zero lane stays zero, so
  // a generator must start nonzero.
  __m128i next = _mm_xor_si128(v, _mm_slli_epi32(v, 13));
  // The right shift must be logical; an arithmetic one would copy the top bit downwards and give
  // another sequence.
  next = _mm_xor_si128(next, _mm_srli_epi32(next, 17));
  next = _mm_xor_si128(next, _mm_slli_epi32(next, 5));
  // As in lcg_step, the blend leaves generators outside the mask where they were.
  _mm_store_si128(reinterpret_cast<__m128i*>(x),
                  _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(v), _mm_castsi128_ps(next), m.v)));
}
#if defined(__AVX2__)
TAMBRELO_LANE void xorshift_step(M8 m, std::uint32_t* x) {
  const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(x));
  __m256i next = _mm256_xor_si256(v, _mm256_slli_epi32(v, 13));
  next = _mm256_xor_si256(next, _mm256_srli_epi32(next, 17));
  next = _mm256_xor_si256(next, _mm256_slli_epi32(next, 5));
  _mm256_store_si256(reinterpret_cast<__m256i*>(x),
                     _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(v), _mm256_castsi256_ps(next), m.v)));
}
#endif
#if defined(__AVX512F__)
TAMBRELO_LANE void xorshift_step(M16 m, std::uint32_t* x) {
  const __m512i v = _mm512_load_si512(x);
  __m512i next = _mm512_xor_si512(v, _mm512_maskz_slli_epi32(0xFFFF, v, 13));
  next = _mm512_xor_si512(next, _mm512_maskz_srli_epi32(0xFFFF, next, 17));
  next = _mm512_xor_si512(next, _mm512_maskz_slli_epi32(0xFFFF, next, 5));
  // The step is computed for all sixteen lanes and the mask decides which ones keep it.
  _mm512_store_si512(x, _mm512_mask_blend_epi32(m.v, v, next));
}
#endif

// ---- conversions ---------------------------------------------------------------

// Doubles of some lane count and floats holding at least as many lanes: the
// first lanes converted, the rest of a narrowed float vector zero.
TAMBRELO_LANE D2 widen(F4 f, D2) { return {_mm_cvtps_pd(f.v)}; }
// The two results land in the low lanes and the instruction zeroes the upper two. The unnamed
// argument names the wanted type, as in widen.
TAMBRELO_LANE F4 narrow(D2 d, F4) { return {_mm_cvtpd_ps(d.v)}; }
#if defined(__AVX2__)
TAMBRELO_LANE D4 widen(F4 f, D4) { return {_mm256_cvtps_pd(f.v)}; }
// Four doubles fill an F4 exactly, so no zero lanes are left over.
TAMBRELO_LANE F4 narrow(D4 d, F4) { return {_mm256_cvtpd_ps(d.v)}; }
#endif
#if defined(__AVX512F__)
TAMBRELO_LANE D8 widen(F8 f, D8) { return {_mm512_maskz_cvtps_pd(0xFF, f.v)}; }
TAMBRELO_LANE F8 narrow(D8 d, F8) { return {_mm512_maskz_cvtpd_ps(0xFF, d.v)}; }
#endif

// Floats as two halves of doubles, and back (rounding to nearest).
struct D2Pair {
  D2 low, high;
};
// movehl brings lanes 2 and 3 down to the bottom, because the conversion reads just the two low
// floats. `low` then holds lanes 0 and 1, `high` lanes 2 and 3.
TAMBRELO_LANE D2Pair split(F4 f) { return {{_mm_cvtps_pd(f.v)}, {_mm_cvtps_pd(_mm_movehl_ps(f.v, f.v))}}; }
// Puts `high` back in lanes 2 and 3, so the lane order survives split followed by join.
TAMBRELO_LANE F4 join(D2 low, D2 high) { return {_mm_movelh_ps(_mm_cvtpd_ps(low.v), _mm_cvtpd_ps(high.v))}; }
#if defined(__AVX2__)
struct D4Pair {
  D4 low, high;
};
TAMBRELO_LANE D4Pair split(F8 f) {
  return {{_mm256_cvtps_pd(_mm256_castps256_ps128(f.v))}, {_mm256_cvtps_pd(_mm256_extractf128_ps(f.v, 1))}};
}
TAMBRELO_LANE F8 join(D4 low, D4 high) {
  // The cast from 128 to 256 bits leaves the upper half undefined; the insert at position 1 fills
  // it before anything reads it.
  return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low.v)), _mm256_cvtpd_ps(high.v), 1)};
}
#endif
#if defined(__AVX512F__)
struct D8Pair {
  D8 low, high;
};
TAMBRELO_LANE D8Pair split(F16 f) {
  // The 256-bit extract is the one for four doubles because its float counterpart needs AVX-512DQ.
  // The casts move no bits, and mask 0xF keeps all four doubles, that is eight floats.
  const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(f.v), 0));
  const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(f.v), 1));
  return {{_mm512_maskz_cvtps_pd(0xFF, low)}, {_mm512_maskz_cvtps_pd(0xFF, high)}};
}
TAMBRELO_LANE F16 join(D8 low, D8 high) {
  // The upper half is undefined after the widening cast and is overwritten by the insert that
  // follows.
  const __m512d lower = _mm512_castps_pd(_mm512_castps256_ps512(_mm512_maskz_cvtpd_ps(0xFF, low.v)));
  return {_mm512_castpd_ps(
      _mm512_maskz_insertf64x4(0xFF, lower, _mm256_castps_pd(_mm512_maskz_cvtpd_ps(0xFF, high.v)), 1))};
}
#endif

// Two float vectors side by side in one of twice the lanes, the first in the
// low lanes, and back.
#if defined(__AVX2__)
struct F4Pair {
  F4 low, high;
};
TAMBRELO_LANE F8 side_by_side(F4 low, F4 high) {
  return {_mm256_insertf128_ps(_mm256_castps128_ps256(low.v), high.v, 1)};
}
// The low half costs no instruction, being the bottom of the same register. side_by_side on the
// pair restores f.
TAMBRELO_LANE F4Pair halves(F8 f) { return {{_mm256_castps256_ps128(f.v)}, {_mm256_extractf128_ps(f.v, 1)}}; }
#endif
#if defined(__AVX512F__)
struct F8Pair {
  F8 low, high;
};
TAMBRELO_LANE F16 side_by_side(F8 low, F8 high) {
  return {_mm512_castpd_ps(
      _mm512_maskz_insertf64x4(0xFF, _mm512_castps_pd(_mm512_castps256_ps512(low.v)), _mm256_castps_pd(high.v), 1))};
}
// Lanes 0 to 7 go to `low` and 8 to 15 to `high`.
TAMBRELO_LANE F8Pair halves(F16 f) {
  const __m512d d = _mm512_castps_pd(f.v);
  return {{_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, d, 0))},
          {_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, d, 1))}};
}
#endif
// Its two halves stored apart.
template <class F>
TAMBRELO_LANE void store_halves(F v, float* low, float* high) {
  // The destinations need not be adjacent, but each must be aligned for the half type: 16 bytes
  // when v is an F8, 32 when it is an F16.
  const auto split = halves(v);
  split.low.store(low);
  split.high.store(high);
}

// ---- shared forms -------------------------------------------------------------

// std::clamp(v, 0, 1).
template <class F>
TAMBRELO_LANE F clamp_unit(F v) {
  return min_of(max_of(v, F::splat(0.0f)), F::splat(1.0f));
}

// Works for vector masks and mask registers alike because bits reduces both to an int.
template <class M>
TAMBRELO_LANE bool any(M m) {
  return bits(m) != 0;
}

// f.template operator()<L>() with L the narrowest of the lane types (given
// widest first) that holds `count` lanes: a block that is not full runs on
// narrower lanes, which compute the same thing lane by lane.
template <class Widest, class... Narrower, class Fn>
TAMBRELO_LANE void with_lanes_for(std::size_t count, Fn&& f) {
  if constexpr (sizeof...(Narrower) > 0) {
    // Inside the if constexpr because an array of zero elements is not allowed when no narrower
    // type is left.
    constexpr std::size_t next_lanes[] = {static_cast<std::size_t>(Narrower::kLanes)...};
    // For lanes of 16, 8 and 4, a count of 3 passes 8, then 4, and runs on four lanes; 5 stops at
    // eight. Only the next type is examined, so an unordered list could stop too early. The return
    // keeps the wider call below from running as well.
    if (count <= next_lanes[0]) return with_lanes_for<Narrower...>(count, f);
  }
  // Runs once whatever the count: a count above the widest type's lanes is not looped over, and a
  // partly filled vector still computes its spare lanes.
  f.template operator()<Widest>();
}

}  // namespace
}  // namespace tambrelo::simd
