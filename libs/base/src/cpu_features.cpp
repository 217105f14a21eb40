/*
 * Probes the processor with CPUID, and with XGETBV for the register state the OS saves, then ranks
 * the result as one tier. The probe runs once, inside a function-local static, and later calls
 * read that constant record. The ceiling is a separate atomic read on each capped query, so
 * lowering it affects later queries and leaves the detected record as it was. On other processor
 * families the flags stay false and the tier is Scalar.
 */
#include "tambrelo/base/cpu_features.hpp"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tambrelo {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// XGETBV faults unless the OS has enabled it, so detect() tests the OSXSAVE bit before calling
// this.
std::uint64_t read_xcr0() noexcept {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

CpuFeatures detect() noexcept {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    return f;
  }
  f.sse41 = (ecx & bit_SSE4_1) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx_cpu = (ecx & bit_AVX) != 0;
  const bool fma_cpu = (ecx & bit_FMA) != 0;
  std::uint64_t xcr0 = osxsave ? read_xcr0() : 0;
  // Both bits must be set: an XCR0 of 0x3 masks to 0x2, so AVX stays off even when the processor
  // has it.
  const bool ymm_state = (xcr0 & 0x6) == 0x6;    // XMM and YMM
  const bool zmm_state = (xcr0 & 0xE6) == 0xE6;  // plus opmask and ZMM
  f.avx = avx_cpu && ymm_state;
  f.fma = fma_cpu && ymm_state;

  // __cpuid_count does not check the leaf number, so the maximum is tested first.
  unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.avx2 = f.avx && (ebx & bit_AVX2) != 0;
    f.avx512f = f.avx && zmm_state && (ebx & bit_AVX512F) != 0;
    f.avx512vl = f.avx512f && (ebx & bit_AVX512VL) != 0;
  }
  return f;
}
#else
CpuFeatures detect() noexcept { return {}; }
#endif

std::atomic<SimdTier> g_ceiling{SimdTier::Avx512};

}  // namespace

const CpuFeatures& cpu_features() noexcept {
  static const CpuFeatures features = detect();
  return features;
}

SimdTier detected_simd_tier() noexcept {
  const CpuFeatures& f = cpu_features();
  if (f.avx512f && f.avx2) return SimdTier::Avx512;
  if (f.avx2) return SimdTier::Avx2;
  if (f.avx) return SimdTier::Avx;
  if (f.sse41) return SimdTier::Sse41;
  return SimdTier::Scalar;
}

SimdTier simd_tier() noexcept {
  SimdTier detected = detected_simd_tier();
  SimdTier ceiling = g_ceiling.load(std::memory_order_relaxed);
  // The ceiling can only lower: with Avx2 detected, Sse41 gives Sse41 and Avx512 still gives Avx2.
  return static_cast<std::uint8_t>(detected) < static_cast<std::uint8_t>(ceiling) ? detected : ceiling;
}

CpuFeatures capped_cpu_features() noexcept {
  CpuFeatures f = cpu_features();
  const auto tier = static_cast<std::uint8_t>(simd_tier());
  const auto below = [tier](SimdTier t) { return tier < static_cast<std::uint8_t>(t); };
  if (below(SimdTier::Avx512)) {
    f.avx512f = false;
    f.avx512vl = false;
  }
  // FMA has no tier of its own and goes with AVX2, so tier Avx clears it even when the processor
  // has it.
  if (below(SimdTier::Avx2)) {
    f.avx2 = false;
    f.fma = false;
  }
  if (below(SimdTier::Avx)) f.avx = false;
  if (below(SimdTier::Sse41)) f.sse41 = false;
  return f;
}

void set_simd_tier_ceiling(SimdTier ceiling) noexcept { g_ceiling.store(ceiling, std::memory_order_relaxed); }

std::string_view simd_tier_name(SimdTier tier) noexcept {
  switch (tier) {
    case SimdTier::Scalar: return "scalar";
    case SimdTier::Sse41: return "sse4.1";
    case SimdTier::Avx: return "avx";
    case SimdTier::Avx2: return "avx2";
    case SimdTier::Avx512: return "avx512";
  }
  return "scalar";
}

}  // namespace tambrelo
