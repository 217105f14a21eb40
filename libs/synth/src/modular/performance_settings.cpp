/*
 * Keeps an instrument's performance record: amplitude, mono and glide settings, tuning, and a
 * memory of settings not in use. Reads go through numbered fields, and a field whose setting is
 * inactive falls back to the memory, then to a default. Changes are validated as a whole record
 * before they replace the current one, so a refused change leaves it untouched. Updates enter
 * through apply_update, while merge_changed joins a staged copy with a live record, using their
 * common base to see what the staged copy changed.
 */
#include "tambrelo/synth/modular/performance_settings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/overloaded.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/modular/glide_settings.hpp"

namespace tambrelo {

// A whole record travels behind a control event's 64-bit sub-kind.
static_assert(std::is_trivially_copyable_v<PerformanceSettings>);
static_assert(sizeof(std::uint64_t) + sizeof(PerformanceSettings) <= kInstrumentEventPayloadBytes);

namespace {

using M = PerformanceMemory;

// Indices 6 to 11 and 18 are switches or choices and must be whole, so 1.5 is refused for index 7.
bool may_hold_fraction(std::size_t index) noexcept { return index <= 5 || (index >= 12 && index <= 17) || index == 19; }

bool within_row(std::size_t index, double v) noexcept {
  const PerformanceSettingDescriptor& row = PERFORMANCE_SETTING_DESCRIPTORS[index];
  return v >= row.minimum && v <= row.maximum;
}

// Finite, within the row, whole where it must be, and (but for the reference)
// still so once rounded to binary32.
bool row_accepts(std::size_t index, double v) noexcept {
  if (!std::isfinite(v) || !within_row(index, v)) return false;
  if (!may_hold_fraction(index) && v != std::trunc(v)) return false;
  // The reference is stored as a double, so it need not survive rounding to binary32.
  if (index == 19) return true;
  const float w = static_cast<float>(v);
  return std::isfinite(w) && within_row(index, static_cast<double>(w));
}

// Infinity gives the fallback, not the nearer limit: an infinite attack becomes 5.0, while 30000
// becomes 20000.
float clamped(float value, float lower, float upper, float fallback) noexcept {
  return std::isfinite(value) ? std::clamp(value, lower, upper) : fallback;
}

}  // namespace

AmplitudeSettings sanitize_amplitude_settings(const AmplitudeSettings& s) noexcept {
  AmplitudeSettings out;
  out.attack = clamped(s.attack, 0.5f, 20000.0f, 5.0f);
  out.decay = clamped(s.decay, 1.0f, 20000.0f, 150.0f);
  out.sustain = clamped(s.sustain, 0.0f, 1.0f, 0.7f);
  out.release = clamped(s.release, 2.0f, 30000.0f, 250.0f);
  out.velocity_amount = clamped(s.velocity_amount, 0.0f, 1.0f, 1.0f);
  out.voice_gain = clamped(s.voice_gain, 0.0f, 4.0f, 0.5f);
  return out;
}

// Gathers the items into one GlideConfiguration so that glide_settings_valid judges them together.
// Without kMono the law passed is polyphonic.
bool PerformanceMemory::validate() const noexcept {
  GlideConfiguration c;
  c.override_reference = has(kReference);
  c.reference_hz = reference;
  c.law = has(kMono) ? mono.glide_law : kGlideLawPolyphonic;
  c.rise = mono.rise;
  c.fall = mono.fall;
  c.has_linear = has(kLinear);
  c.linear = {linear_rise, linear_fall};
  c.has_exponential = has(kExponential);
  c.exponential = {exponential_rise, exponential_fall};
  return glide_settings_valid(c);
}

// Assembles the record without checking it; validity is for validate to establish. An absent
// override is stored as flag 0 with reference 0.0.
PerformanceSettings PerformanceSettings::from_state(const AmplitudeSettings& amplitude, const MonoSettings& mono,
                                                    const PerformanceTuning& tuning,
                                                    const std::optional<PerformanceMemory>& memory,
                                                    double patch_reference_hz) noexcept {
  PerformanceSettings s;
  s.amplitude_ = amplitude;
  s.mono_ = mono;
  s.override_on_ = tuning.override_reference ? 1 : 0;
  s.override_reference_ = tuning.override_reference.value_or(0.0);
  s.transpose_ = tuning.transpose;
  s.fine_tune_ = tuning.fine_tune;
  s.memory_ = memory.value_or(PerformanceMemory{});
  s.patch_reference_ = patch_reference_hz;
  return s;
}

// Prefers the live mono settings, then the remembered ones, then defaults. A set whose law is
// kGlideLawPolyphonic is passed over at either step.
MonoSettings PerformanceSettings::effective_mono_settings() const noexcept {
  if (mono_.glide_law != kGlideLawPolyphonic) return mono_;
  if (memory_.has(M::kMono) && memory_.mono.glide_law != kGlideLawPolyphonic) return memory_.mono;
  return MonoSettings{};
}

// The mono settings hold one rise and fall for both laws, so the pair counts as linear rates only
// under the linear law.
std::pair<float, float> PerformanceSettings::linear_glide_rates() const noexcept {
  const MonoSettings effective = effective_mono_settings();
  if (effective.glide_law == kGlideLawLinear) return {effective.rise, effective.fall};
  if (memory_.has(M::kLinear)) return {memory_.linear_rise, memory_.linear_fall};
  return {24.0f, 36.0f};
}

std::pair<float, float> PerformanceSettings::exponential_glide_times() const noexcept {
  const MonoSettings effective = effective_mono_settings();
  if (effective.glide_law == kGlideLawExponential) return {effective.rise, effective.fall};
  if (memory_.has(M::kExponential)) return {memory_.exponential_rise, memory_.exponential_fall};
  return {80.0f, 120.0f};
}

// Gives a reading for each row even when its setting is inactive, so validate and merge_changed
// can treat rows alike. An index past 19 gives NaN, which row_accepts refuses.
double PerformanceSettings::field(std::size_t index) const noexcept {
  const MonoSettings effective = effective_mono_settings();
  switch (index) {
    case 0: return amplitude_.attack;
    case 1: return amplitude_.decay;
    case 2: return amplitude_.sustain;
    case 3: return amplitude_.release;
    case 4: return amplitude_.voice_gain;
    case 5: return amplitude_.velocity_amount;
    case 6: return polyphonic() ? 0.0 : 1.0;
    case 7: return effective.note_priority;
    case 8: return effective.legato;
    case 9: return effective.legato_velocity;
    case 10: return effective.glide_application;
    case 11: return effective.glide_law;
    case 12: return linear_glide_rates().first;
    case 13: return linear_glide_rates().second;
    case 14: return exponential_glide_times().first;
    case 15: return exponential_glide_times().second;
    case 16: return transpose_;
    case 17: return fine_tune_;
    case 18: return override_on_ != 0 ? 1.0 : 0.0;
    case 19:
      if (override_on_ != 0) return override_reference_;
      return memory_.has(M::kReference) ? memory_.reference : patch_reference_;
    default: return std::nan("");
  }
}

// Rows are tested as field reports them, so inactive values count too: under the exponential law,
// rows 12 and 13 test the remembered or default linear rates.
bool PerformanceSettings::validate() const noexcept {
  if (!(std::isfinite(patch_reference_) && patch_reference_ >= 1e-6 && patch_reference_ <= 1e6)) return false;
  if (memory_.has(M::kPresent) && !memory_.validate()) return false;
  for (std::size_t i = 0; i < PERFORMANCE_SETTING_DESCRIPTORS.size(); ++i) {
    if (!row_accepts(i, field(i))) return false;
  }
  return true;
}

// Indices 12 to 15 go by the effective law, so a remembered linear law puts 12 and 13 in force
// even in polyphonic mode.
bool PerformanceSettings::in_force(std::size_t index) const noexcept {
  const std::uint32_t law = effective_mono_settings().glide_law;
  if (index >= 7 && index <= 11) return !polyphonic();
  if (index == 12 || index == 13) return law == kGlideLawLinear;
  if (index == 14 || index == 15) return law == kGlideLawExponential;
  if (index == 19) return override_on_ != 0;
  return true;
}

// In polyphonic mode edits go to the memory, marked so that effective_mono_settings can find them,
// and the live settings stay as they are.
void PerformanceSettings::store_effective_mono(const MonoSettings& settings) noexcept {
  if (!polyphonic()) {
    mono_ = settings;
  } else {
    memory_.mono = settings;
    memory_.mark(M::kMono);
  }
}

// Files the times under their own law, because the next law reuses the same rise and fall. Other
// laws leave the memory unchanged.
void PerformanceSettings::remember_times(const MonoSettings& settings) noexcept {
  if (settings.glide_law == kGlideLawLinear) {
    memory_.linear_rise = settings.rise;
    memory_.linear_fall = settings.fall;
    memory_.mark(M::kLinear);
  } else if (settings.glide_law == kGlideLawExponential) {
    memory_.exponential_rise = settings.rise;
    memory_.exponential_fall = settings.fall;
    memory_.mark(M::kExponential);
  }
}

bool PerformanceSettings::commit_if_valid(const PerformanceSettings& candidate) noexcept {
  if (!candidate.validate()) return false;
  *this = candidate;
  return true;
}

// Returns false, with the record unchanged, if the row or the resulting record refuses the value.
// Switching mode, law or override also moves displaced values into the memory.
bool PerformanceSettings::set_field(std::size_t index, double v) noexcept {
  // 1. The value must suit the row.
  if (index >= PERFORMANCE_SETTING_DESCRIPTORS.size() || !row_accepts(index, v)) return false;
  // row_accepts has already tested the rounded value, so w is within the row; index 19 stores v
  // itself.
  const float w = static_cast<float>(v);
  // 2. The value in force already: only revalidate.
  if (in_force(index) && same_bits(v, field(index))) return validate();
  // 3. Work on a copy.
  PerformanceSettings c = *this;
  // An equal value still gets here when its field is not in force. Under the exponential law with
  // no linear memory, writing 24.0 to index 12 equals the default reading, yet it must be stored
  // and marked.
  MonoSettings effective = c.effective_mono_settings();
  switch (index) {
    case 0: c.amplitude_.attack = w; break;
    case 1: c.amplitude_.decay = w; break;
    case 2: c.amplitude_.sustain = w; break;
    case 3: c.amplitude_.release = w; break;
    case 4: c.amplitude_.voice_gain = w; break;
    case 5: c.amplitude_.velocity_amount = w; break;
    // Turning mono on brings back the effective settings; turning it off lets set_mono_settings
    // remember the live ones.
    case 6:
      if (!c.set_mono_settings(v != 0.0 ? effective : MonoSettings::polyphonic())) return false;
      break;
    case 7:
      effective.note_priority = v < 1.0 ? 0 : (v < 2.0 ? 1 : 2);
      c.store_effective_mono(effective);
      break;
    case 8:
      effective.legato = v != 0.0 ? 1 : 0;
      c.store_effective_mono(effective);
      break;
    case 9:
      effective.legato_velocity = v != 0.0 ? 1 : 0;
      c.store_effective_mono(effective);
      break;
    case 10:
      effective.glide_application = v != 0.0 ? 1 : 0;
      c.store_effective_mono(effective);
      break;
    case 11: {
      // The old law's times are remembered before the new law takes its own.
      c.remember_times(effective);
      const std::uint32_t law = v >= 2.0 ? kGlideLawExponential : static_cast<std::uint32_t>(v);
      // The lookups still see the old law, because the store comes last. Going from exponential
      // 80.0 and 120.0 to linear with nothing remembered takes 24.0 and 36.0; going back finds
      // 80.0 and 120.0.
      std::pair<float, float> times{effective.rise, effective.fall};
      if (law == kGlideLawLinear) times = c.linear_glide_rates();
      if (law == kGlideLawExponential) times = c.exponential_glide_times();
      effective.glide_law = law;
      effective.rise = times.first;
      effective.fall = times.second;
      c.store_effective_mono(effective);
      break;
    }
    case 12:
    case 13:
    case 14:
    case 15: {
      const std::uint32_t law = index <= 13 ? kGlideLawLinear : kGlideLawExponential;
      // The half not being written is filled from the present reading: a first write of only the
      // linear fall under the exponential law stores 24.0 as the rise.
      auto [rise, fall] = law == kGlideLawLinear ? c.linear_glide_rates() : c.exponential_glide_times();
      (index == 12 || index == 14 ? rise : fall) = w;
      // Under the matching law the effective settings must change, since the lookups read them
      // before the memory.
      if (effective.glide_law == law) {
        effective.rise = rise;
        effective.fall = fall;
        c.store_effective_mono(effective);
      } else if (law == kGlideLawLinear) {
        c.memory_.linear_rise = rise;
        c.memory_.linear_fall = fall;
        c.memory_.mark(M::kLinear);
      } else {
        c.memory_.exponential_rise = rise;
        c.memory_.exponential_fall = fall;
        c.memory_.mark(M::kExponential);
      }
      break;
    }
    case 16: c.transpose_ = w; break;
    case 17: c.fine_tune_ = w; break;
    case 18:
      if (v == 0.0) {
        if (c.override_on_ != 0) {
          // Saved before it is zeroed below, so an override of 442.0 switched off and on again
          // returns as 442.0.
          c.memory_.reference = c.override_reference_;
          c.memory_.mark(M::kReference);
        }
        c.override_on_ = 0;
        c.override_reference_ = 0.0;
      } else if (c.override_on_ == 0) {
        c.override_reference_ = c.memory_.has(M::kReference) ? c.memory_.reference : c.patch_reference_;
        c.override_on_ = 1;
      }
      break;
    // With the override off the value is only remembered, ready for index 18 to be turned on.
    case 19:
      if (c.override_on_ != 0) {
        c.override_reference_ = v;
      } else {
        c.memory_.reference = v;
        c.memory_.mark(M::kReference);
      }
      break;
    default: return false;
  }
  // 4. Commit only a valid record.
  return commit_if_valid(c);
}

// Replaces the live mono settings; a law of kGlideLawPolyphonic turns mono off. Each glide law has
// its own rule for a valid pair.
bool PerformanceSettings::set_mono_settings(const MonoSettings& settings) noexcept {
  // 1. The new law's times.
  if (settings.glide_law == kGlideLawLinear && !linear_glide_pair_valid(settings.rise, settings.fall)) return false;
  if (settings.glide_law == kGlideLawExponential && !exponential_glide_pair_valid(settings.rise, settings.fall)) {
    return false;
  }
  // 2. What the change leaves behind is remembered.
  PerformanceSettings c = *this;
  // The previous set stops being read once the new one is live, so its times are saved first if
  // the law differs. In polyphonic mode that set is the remembered one, or defaults.
  if (settings.glide_law <= kGlideLawExponential) {
    MonoSettings previous{};
    if (!c.polyphonic()) {
      previous = c.mono_;
    } else if (c.memory_.has(M::kMono)) {
      previous = c.memory_.mono;
    }
    if (previous.glide_law != settings.glide_law) c.remember_times(previous);
  } else if (settings.glide_law == kGlideLawPolyphonic && !c.polyphonic()) {
    // The whole set is kept, so index 6 can restore its options as well as its times.
    c.memory_.mono = c.mono_;
    c.memory_.mark(M::kMono);
  }
  // 3. Commit only a valid record.
  c.mono_ = settings;
  return commit_if_valid(c);
}

// A whole record must match this one in mode and, bit for bit, in patch reference. Mono settings
// are refused in polyphonic mode, and a single-field update may not address index 6, the mode
// switch.
bool PerformanceSettings::apply_update(const PerformanceUpdate& update) noexcept {
  return std::visit(Overloaded{
                        [&](const PerformanceSettings& whole) {
                          if (!whole.validate() || !same_bits(whole.patch_reference_, patch_reference_) ||
                              whole.polyphonic() != polyphonic()) {
                            return false;
                          }
                          *this = whole;
                          return true;
                        },
                        [&](const AmplitudeSettings& amplitude) {
                          PerformanceSettings c = *this;
                          c.amplitude_ = sanitize_amplitude_settings(amplitude);
                          return commit_if_valid(c);
                        },
                        [&](const PerformanceTuning& tuning) {
                          PerformanceSettings c = *this;
                          // Non-finite values leave the old setting alone and finite ones are
                          // clamped: a transpose of 200 becomes 96.
                          if (std::isfinite(tuning.transpose))
                            c.transpose_ = std::clamp(tuning.transpose, -96.0f, 96.0f);
                          if (std::isfinite(tuning.fine_tune))
                            c.fine_tune_ = std::clamp(tuning.fine_tune, -1200.0f, 1200.0f);
                          // An absent reference turns the override off and remembers its value; a
                          // present but non-finite one leaves the override as it is.
                          if (tuning.override_reference) {
                            if (std::isfinite(*tuning.override_reference)) {
                              c.override_reference_ = std::clamp(*tuning.override_reference, 1e-6, 1e6);
                              c.override_on_ = 1;
                            }
                          } else if (c.override_on_ != 0) {
                            c.memory_.reference = c.override_reference_;
                            c.memory_.mark(M::kReference);
                            c.override_on_ = 0;
                            c.override_reference_ = 0.0;
                          }
                          return commit_if_valid(c);
                        },
                        [&](const MonoSettings& mono) { return !polyphonic() && set_mono_settings(mono); },
                        [&](const FieldUpdate& one) { return one.index != 6 && set_field(one.index, one.value); },
                    },
                    update);
}

namespace {

// The remembered values behind a field, compared bit for bit.
struct Behind {
  // Absent items stay zero here, so two of them compare equal whatever unmarked numbers the
  // memories hold.
  std::uint8_t flags = 0;
  std::array<std::uint64_t, 4> bits{};
  friend bool operator==(const Behind&, const Behind&) = default;
};

std::uint64_t bits_of(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits_of(double v) noexcept { return std::bit_cast<std::uint64_t>(v); }

// Shows what field can hide: with the override on, index 19 reads the override, so a changed
// remembered reference is visible only here. Indices without a remembered counterpart compare
// equal.
Behind behind(const PerformanceMemory& m, std::size_t index) noexcept {
  Behind b;
  const bool mono = m.has(M::kMono);
  if (index >= 7 && index <= 11) {
    b.flags = mono ? 1 : 0;
    if (mono) {
      const std::uint8_t options[] = {m.mono.note_priority, m.mono.legato, m.mono.legato_velocity,
                                      m.mono.glide_application};
      b.bits[0] = index == 11 ? m.mono.glide_law : options[index - 7];
    }
  } else if (index >= 12 && index <= 15) {
    const bool linear = index <= 13;
    const bool present = m.has(linear ? M::kLinear : M::kExponential);
    b.flags = static_cast<std::uint8_t>((present ? 1 : 0) | (mono ? 2 : 0));
    if (present) b.bits[0] = bits_of(linear ? m.linear_rise : m.exponential_rise);
    if (present) b.bits[1] = bits_of(linear ? m.linear_fall : m.exponential_fall);
    // The remembered mono law and times count too, since in polyphonic mode the glide lookups can
    // take their pair from them.
    if (mono) {
      b.bits[2] = m.mono.glide_law;
      b.bits[3] = bits_of(m.mono.rise) << 32 | bits_of(m.mono.fall);
    }
  } else if (index == 19) {
    b.flags = m.has(M::kReference) ? 1 : 0;
    if (m.has(M::kReference)) b.bits[0] = bits_of(m.reference);
  }
  return b;
}

// Each remembered item takes the staged version where the staged copy changed
// it, else the live one.
PerformanceMemory merge_memory(const PerformanceMemory& b, const PerformanceMemory& l, const PerformanceMemory& s) {
  PerformanceMemory out;
  auto pick = [&](std::uint8_t bit, auto key) -> const PerformanceMemory& {
    // A mark set or cleared in the staged copy is itself a change. Values are compared only when
    // the staged copy has the item.
    const bool staged_changed = s.has(bit) != b.has(bit) || (s.has(bit) && key(s) != key(b));
    return staged_changed ? s : l;
  };
  auto take = [&](std::uint8_t bit, const PerformanceMemory& from) {
    if (from.has(bit)) out.mark(bit);
  };
  // Reference.
  const PerformanceMemory& reference = pick(M::kReference, [](const M& m) { return bits_of(m.reference); });
  out.reference = reference.reference;
  take(M::kReference, reference);
  // Linear rates and exponential times.
  const PerformanceMemory& linear =
      pick(M::kLinear, [](const M& m) { return bits_of(m.linear_rise) << 32 | bits_of(m.linear_fall); });
  out.linear_rise = linear.linear_rise;
  out.linear_fall = linear.linear_fall;
  take(M::kLinear, linear);
  const PerformanceMemory& exponential =
      pick(M::kExponential, [](const M& m) { return bits_of(m.exponential_rise) << 32 | bits_of(m.exponential_fall); });
  out.exponential_rise = exponential.exponential_rise;
  out.exponential_fall = exponential.exponential_fall;
  take(M::kExponential, exponential);
  // The mono settings, option by option and the law with its times.
  const PerformanceMemory& mono_presence = (s.has(M::kMono) != b.has(M::kMono)) ? s : l;
  // Presence is settled apart from the options, which may come from different memories: if staged
  // changes only legato and live only note_priority, both changes survive.
  take(M::kMono, mono_presence);
  // Law, rise and fall share one key, because a pair joined to another law would be misread.
  const PerformanceMemory& law = pick(M::kMono, [](const M& m) {
    return std::array<std::uint64_t, 2>{m.mono.glide_law, bits_of(m.mono.rise) << 32 | bits_of(m.mono.fall)};
  });
  out.mono.glide_law = law.mono.glide_law;
  out.mono.rise = law.mono.rise;
  out.mono.fall = law.mono.fall;
  out.mono.legato = pick(M::kMono, [](const M& m) { return m.mono.legato; }).mono.legato;
  out.mono.legato_velocity = pick(M::kMono, [](const M& m) { return m.mono.legato_velocity; }).mono.legato_velocity;
  out.mono.glide_application =
      pick(M::kMono, [](const M& m) { return m.mono.glide_application; }).mono.glide_application;
  out.mono.note_priority = pick(M::kMono, [](const M& m) { return m.mono.note_priority; }).mono.note_priority;
  if ((s.has(M::kPresent) != b.has(M::kPresent) ? s : l).has(M::kPresent)) out.flags |= M::kPresent;
  return out;
}

}  // namespace

// With transpose 0 in base, 5 in live and 0 in staged, and a fine tune changed only in staged, the
// result has transpose 5 and the staged fine tune. Where both changed a field, the staged value
// stays.
PerformanceSettings PerformanceSettings::merge_changed(const PerformanceSettings& base, const PerformanceSettings& live,
                                                       const PerformanceSettings& staged) noexcept {
  // 1, 2. The staged settings with the memories merged.
  PerformanceSettings out = staged;
  out.memory_ = merge_memory(base.memory_, live.memory_, staged.memory_);
  // 3, 4. Fields the staged copy left as in the base follow the live record.
  const bool mode_changed = !same_bits(staged.field(6), base.field(6));
  const bool law_changed = !same_bits(staged.field(11), base.field(11));
  const bool override_changed = !same_bits(staged.field(18), base.field(18));
  // Mode, law and override come first because set_field uses them to decide whether later values
  // are stored as live or remembered.
  constexpr std::array<std::uint8_t, 20> kOrder{6, 11, 18, 0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 19};
  for (const std::uint8_t i : kOrder) {
    if (mode_changed && i >= 7 && i <= 15) continue;
    if (law_changed && i >= 12 && i <= 15) continue;
    if (override_changed && i == 19) continue;
    if (!same_bits(staged.field(i), base.field(i))) continue;
    // An equal reading is not enough: the staged copy may have changed only the remembered value
    // behind it.
    if (!(behind(staged.memory_, i) == behind(base.memory_, i))) continue;
    const double wanted = live.field(i);
    // For a field not in force, set_field would store even an equal value and mark it as
    // remembered.
    if (same_bits(out.field(i), wanted)) continue;
    out.set_field(i, wanted);  // a refusal leaves the field as it was
  }
  return out;
}

}  // namespace tambrelo
