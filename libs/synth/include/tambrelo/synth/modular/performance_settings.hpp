#pragma once
// The twenty performance settings of a modular instrument beside its node
// parameters: amplitude envelope, voice gain and velocity, play mode with
// priority, legato and glide, master tuning and a reference override. The
// record remembers values not in force (glide times of another law, the mono
// settings while polyphonic, the reference while the override is off). Every
// change is checked as a whole first; a refusal leaves the record as it was.
// Plain data, copied by memcpy through instrument events; nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

namespace tambrelo {

struct PerformanceChoice {
  std::string_view label;
  double value = 0.0;
};

struct PerformanceSettingDescriptor {
  std::string_view name;
  std::string_view unit;  // may be empty
  std::span<const PerformanceChoice> choices;
  double minimum = 0.0;
  double maximum = 0.0;
  double default_value = 0.0;
  std::uint8_t field_index = 0;
  std::uint8_t scale = 0;  // 0 linear, 1 logarithmic, 2 choice
  bool needs_override = false;
  bool fixed_structure = false;
};

namespace performance_detail {
inline constexpr std::array<PerformanceChoice, 2> kPlayMode{{{"Polyphonic", 0}, {"Monophonic", 1}}};
inline constexpr std::array<PerformanceChoice, 3> kPriority{
    {{"Last played", 0}, {"Highest key", 1}, {"Lowest key", 2}}};
inline constexpr std::array<PerformanceChoice, 2> kOffOn{{{"Off", 0}, {"On", 1}}};
inline constexpr std::array<PerformanceChoice, 2> kLegatoVelocity{{{"Keep first note", 0}, {"Follow each note", 1}}};
inline constexpr std::array<PerformanceChoice, 2> kGlideApplication{{{"Every note", 0}, {"Overlapping notes only", 1}}};
inline constexpr std::array<PerformanceChoice, 3> kGlideLaw{
    {{"Off", 0}, {"Linear rate", 1}, {"Exponential time constant", 2}}};
inline constexpr std::span<const PerformanceChoice> kNone{};
}  // namespace performance_detail

// Defaults marked binary32 in the table are that value widened.
inline constexpr std::array<PerformanceSettingDescriptor, 20> PERFORMANCE_SETTING_DESCRIPTORS{{
    {"Attack", "ms", performance_detail::kNone, 0.5, 20000, 5, 0, 1, false, false},
    {"Decay", "ms", performance_detail::kNone, 1, 20000, 150, 1, 1, false, false},
    {"Sustain", "linear", performance_detail::kNone, 0, 1, static_cast<double>(0.7f), 2, 0, false, false},
    {"Release", "ms", performance_detail::kNone, 2, 30000, 250, 3, 1, false, false},
    {"Voice gain", "linear", performance_detail::kNone, 0, 4, 0.5, 4, 0, false, false},
    {"Velocity amount", "linear", performance_detail::kNone, 0, 1, 1, 5, 0, false, false},
    {"Play mode", "", performance_detail::kPlayMode, 0, 1, 0, 6, 2, false, true},
    {"Note priority", "", performance_detail::kPriority, 0, 2, 0, 7, 2, false, false},
    {"Legato", "", performance_detail::kOffOn, 0, 1, 1, 8, 2, false, false},
    {"Legato velocity", "", performance_detail::kLegatoVelocity, 0, 1, 0, 9, 2, false, false},
    {"Glide application", "", performance_detail::kGlideApplication, 0, 1, 1, 10, 2, false, false},
    {"Glide law", "", performance_detail::kGlideLaw, 0, 2, 0, 11, 2, false, false},
    {"Linear glide rise", "st/s", performance_detail::kNone, 0, 1000000000, 24, 12, 0, false, false},
    {"Linear glide fall", "st/s", performance_detail::kNone, 0, 1000000000, 36, 13, 0, false, false},
    {"Exponential glide rise", "ms", performance_detail::kNone, static_cast<double>(0.01f), 60000, 80, 14, 1, false,
     false},
    {"Exponential glide fall", "ms", performance_detail::kNone, static_cast<double>(0.01f), 60000, 120, 15, 1, false,
     false},
    {"Master transpose", "st", performance_detail::kNone, -96, 96, 0, 16, 0, false, false},
    {"Master fine tune", "cent", performance_detail::kNone, -1200, 1200, 0, 17, 0, false, false},
    {"Override reference", "", performance_detail::kOffOn, 0, 1, 0, 18, 2, false, false},
    {"Reference frequency", "Hz", performance_detail::kNone, 1e-6, 1000000, 440, 19, 1, true, false},
}};

inline constexpr std::uint32_t kGlideLawOff = 0;
inline constexpr std::uint32_t kGlideLawLinear = 1;
inline constexpr std::uint32_t kGlideLawExponential = 2;
inline constexpr std::uint32_t kGlideLawPolyphonic = 3;  // no mono voice

// A mono patch's voice mode; law 3 means the instrument plays polyphonically.
struct MonoSettings {
  std::uint32_t glide_law = kGlideLawOff;
  float rise = 24.0f;  // st/s for the linear law, ms for the exponential law
  float fall = 36.0f;
  std::uint8_t legato = 1;
  std::uint8_t legato_velocity = 0;
  std::uint8_t glide_application = 1;
  std::uint8_t note_priority = 0;  // 0 last played, 1 highest key, 2 lowest key

  static constexpr MonoSettings polyphonic() noexcept { return MonoSettings{kGlideLawPolyphonic}; }
  friend bool operator==(const MonoSettings&, const MonoSettings&) = default;
};

struct AmplitudeSettings {
  float attack = 5.0f;   // ms
  float decay = 150.0f;  // ms
  float sustain = 0.7f;
  float release = 250.0f;  // ms
  float velocity_amount = 1.0f;
  float voice_gain = 0.5f;
  friend bool operator==(const AmplitudeSettings&, const AmplitudeSettings&) = default;
};

// Non-finite values take their defaults, then each is clamped to its range.
AmplitudeSettings sanitize_amplitude_settings(const AmplitudeSettings& settings) noexcept;

// Values remembered while not in force; the flag bits say which are present.
struct PerformanceMemory {
  static constexpr std::uint8_t kPresent = 1 << 0;
  static constexpr std::uint8_t kMono = 1 << 1;
  static constexpr std::uint8_t kLinear = 1 << 2;
  static constexpr std::uint8_t kExponential = 1 << 3;
  static constexpr std::uint8_t kReference = 1 << 4;

  std::uint8_t flags = 0;
  std::uint8_t padding[3] = {};  // zero, so records compare byte for byte
  MonoSettings mono;
  float linear_rise = 24.0f;
  float linear_fall = 36.0f;
  float exponential_rise = 80.0f;
  float exponential_fall = 120.0f;
  std::uint32_t padding2 = 0;
  double reference = 440.0;

  bool has(std::uint8_t bit) const noexcept { return (flags & bit) != 0; }
  void mark(std::uint8_t bit) noexcept { flags = static_cast<std::uint8_t>(flags | bit | kPresent); }
  // The memory test: remembered times within their law's range, a remembered
  // reference finite within 1e-6..1e6.
  bool validate() const noexcept;
};

// Master tuning: an optional reference override, transpose (st) and fine tune (cents).
struct PerformanceTuning {
  std::optional<double> override_reference;
  float transpose = 0.0f;
  float fine_tune = 0.0f;
};

struct FieldUpdate {
  std::uint8_t index = 0;
  double value = 0.0;
};

class PerformanceSettings;

// A change handed to `apply_update`: a whole record, the amplitude envelope, the
// tuning, the mono settings or one field.
using PerformanceUpdate =
    std::variant<PerformanceSettings, AmplitudeSettings, PerformanceTuning, MonoSettings, FieldUpdate>;

class PerformanceSettings {
 public:
  PerformanceSettings() = default;

  static PerformanceSettings from_state(const AmplitudeSettings& amplitude, const MonoSettings& mono,
                                        const PerformanceTuning& tuning, const std::optional<PerformanceMemory>& memory,
                                        double patch_reference_hz) noexcept;

  // The value a host shows for field 0..19.
  double field(std::size_t index) const noexcept;
  bool validate() const noexcept;
  bool set_field(std::size_t index, double value) noexcept;
  bool set_mono_settings(const MonoSettings& settings) noexcept;

  bool apply_update(const PerformanceUpdate& update) noexcept;

  // Joins a staged copy with the live record that kept changing since both
  // left the base.
  static PerformanceSettings merge_changed(const PerformanceSettings& base, const PerformanceSettings& live,
                                           const PerformanceSettings& staged) noexcept;

  std::pair<float, float> linear_glide_rates() const noexcept;
  std::pair<float, float> exponential_glide_times() const noexcept;
  // The current mono settings, else the remembered ones, else law 0 with the defaults.
  MonoSettings effective_mono_settings() const noexcept;

  bool polyphonic() const noexcept { return mono_.glide_law == kGlideLawPolyphonic; }
  const AmplitudeSettings& amplitude() const noexcept { return amplitude_; }
  const MonoSettings& mono_settings() const noexcept { return mono_; }
  const PerformanceMemory& memory() const noexcept { return memory_; }
  std::optional<double> override_reference() const noexcept {
    return override_on_ != 0 ? std::optional<double>(override_reference_) : std::nullopt;
  }
  float transpose() const noexcept { return transpose_; }
  float fine_tune() const noexcept { return fine_tune_; }
  double patch_reference() const noexcept { return patch_reference_; }

 private:
  bool in_force(std::size_t index) const noexcept;
  void store_effective_mono(const MonoSettings& settings) noexcept;
  void remember_times(const MonoSettings& settings) noexcept;
  bool commit_if_valid(const PerformanceSettings& candidate) noexcept;

  // Explicit padding keeps every byte defined.
  double override_reference_ = 0.0;
  double patch_reference_ = 440.0;
  PerformanceMemory memory_;
  MonoSettings mono_ = MonoSettings::polyphonic();
  AmplitudeSettings amplitude_;
  float transpose_ = 0.0f;
  float fine_tune_ = 0.0f;
  std::uint8_t override_on_ = 0;
  std::uint8_t padding_[7] = {};
};

static_assert(sizeof(PerformanceSettings) == 120);

}  // namespace tambrelo
