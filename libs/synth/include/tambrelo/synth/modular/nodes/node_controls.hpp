#pragma once
// A node's controls: one smoother per catalogue parameter, the binary32
// values the kernels read (and binary64 ones for nodes with the binary64
// parameter law), and activity bits so that only moving smoothers are
// visited, lowest index first. The steps run on the audio thread and
// allocate nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/parameter_descriptor.hpp"

namespace tambrelo {

struct Smoother32 {
  float current = 0.0f;
  float target = 0.0f;
  float coefficient = 1.0f;
};

struct Smoother64 {
  double current = 0.0;
  double target = 0.0;
  double coefficient = 1.0;
};

// The current value is held as a double-double times 2^512, so that a value
// settling into the subnormal range keeps full precision.
struct ScaledSmoother {
  double hi = 0.0;
  double lo = 0.0;
  double target = 0.0;
  double coefficient = 1.0;
};

static_assert(sizeof(Smoother32) == 12 && sizeof(Smoother64) == 24 && sizeof(ScaledSmoother) == 32);

// One step of each precision; the new value (a scaled smoother's unscaled).
float step_smoother(Smoother32& s) noexcept;
double step_smoother(Smoother64& s) noexcept;
double step_smoother(ScaledSmoother& s) noexcept;
// The unscaled value: hi x 2^-512 when |hi| > 2^-510, else (hi + lo) x 2^-512
// rounded once.
double scaled_value(const ScaledSmoother& s) noexcept;

// Rows from the authored values: Binary32 rows at the values rounded to f32,
// Binary64 rows at the values widened, scaled rows at the values with a
// non-finite or beyond-binary32 value replaced by 0.
std::vector<Smoother32> build_smoothers_f32(const ParameterValues& values, std::span<const ParameterDescriptor> rows,
                                            float sample_rate);
std::vector<Smoother64> build_smoothers_f64(const ParameterValues& values, std::span<const ParameterDescriptor> rows,
                                            double sample_rate);
std::vector<ScaledSmoother> build_smoothers_wide(const ParameterValues& values,
                                                 std::span<const ParameterDescriptor> rows, double sample_rate);

// The active-mask words beyond the first 64 smoothers with every smoother
// active: word k has its lowest min(parameters - 64 - 64k, 64) bits set.
std::vector<std::uint64_t> lane_mask_words(std::size_t words, std::size_t parameters);

struct NodeControls {
  std::variant<std::vector<Smoother32>, std::vector<Smoother64>, std::vector<ScaledSmoother>> smoothers;
  std::vector<float> values32;
  std::vector<std::uint64_t> active_words;  // smoothers 64 and up
  std::optional<std::vector<double>> values64;
  std::uint64_t active = 0;          // smoothers 0..63
  std::uint64_t active_summary = 0;  // bit m: active_words[m] is not 0

  std::size_t smoother_count() const noexcept;
  bool any_active() const noexcept { return (active | active_summary) != 0; }
  // Every smoother active, as when built.
  void mark_all_active() noexcept;

  // One binary32 control step of every active smoother.
  void advance_smoothers() noexcept;
  // One step of every active smoother into values64 (binary32 rows widened).
  void advance_smoothers_wide() noexcept;
  // values32[i] = values64[i] rounded, below the shorter length.
  void refresh_values32() noexcept;
  // Every smoother with a usable target jumps to it; all marked active.
  void snap_to_targets() noexcept;
};

}  // namespace tambrelo
