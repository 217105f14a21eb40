#pragma once
// The FM lane kernels of each tier, one algorithm at a time: the files of a
// tier each build some algorithms (see fm_kernel.hpp), so that no one file
// holds every instantiation, and fm_lanes.cpp picks the patch's.

#include <cstddef>

#include "tambrelo/synth/instruments/fm/fm_lanes.hpp"

namespace tambrelo {

enum class FmTierBuild { Sse41, Avx2, Avx512 };

// Every block of the tier, grouped; and its plain form.
template <FmTierBuild Tier, int Algorithm>
void render_fm_algorithm(FmLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;
template <FmTierBuild Tier, int Algorithm>
void render_fm_algorithm_plain(FmLaneBlock* blocks, std::size_t count, std::size_t frames) noexcept;

// Each is defined in its tier's files.
#define TAMBRELO_FM_DECLARE(T, A)                                                  \
  template <>                                                                      \
  void render_fm_algorithm<T, A>(FmLaneBlock*, std::size_t, std::size_t) noexcept; \
  template <>                                                                      \
  void render_fm_algorithm_plain<T, A>(FmLaneBlock*, std::size_t, std::size_t) noexcept;
#define TAMBRELO_FM_DECLARE_TIER(T) \
  TAMBRELO_FM_DECLARE(T, 0)         \
  TAMBRELO_FM_DECLARE(T, 1)         \
  TAMBRELO_FM_DECLARE(T, 2)         \
  TAMBRELO_FM_DECLARE(T, 3)         \
  TAMBRELO_FM_DECLARE(T, 4)         \
  TAMBRELO_FM_DECLARE(T, 5)
TAMBRELO_FM_DECLARE_TIER(FmTierBuild::Sse41)
TAMBRELO_FM_DECLARE_TIER(FmTierBuild::Avx2)
TAMBRELO_FM_DECLARE_TIER(FmTierBuild::Avx512)
#undef TAMBRELO_FM_DECLARE_TIER
#undef TAMBRELO_FM_DECLARE

static_assert(kFmAlgorithmCount == 6);

// The patch's algorithm of a tier.
template <FmTierBuild Tier, bool Plain>
void render_fm_tier(FmLaneBlock* blocks, std::size_t count, FmAlgorithm algorithm, std::size_t frames) noexcept {
  const auto run = [&]<int A>() {
    if constexpr (Plain) {
      render_fm_algorithm_plain<Tier, A>(blocks, count, frames);
    } else {
      render_fm_algorithm<Tier, A>(blocks, count, frames);
    }
  };
  switch (algorithm) {
    case FmAlgorithm::Chain: return run.template operator()<0>();
    case FmAlgorithm::Branch: return run.template operator()<1>();
    case FmAlgorithm::TwoStacks: return run.template operator()<2>();
    case FmAlgorithm::ThreeIntoOne: return run.template operator()<3>();
    case FmAlgorithm::StackAndTwo: return run.template operator()<4>();
    case FmAlgorithm::FourCarriers: return run.template operator()<5>();
  }
}

}  // namespace tambrelo
