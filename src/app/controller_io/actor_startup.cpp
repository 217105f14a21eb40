/*
 * Settles the actor's start values by laying environment variables over the caller's record. Each
 * variable passes through env_text, so an unset, blank or badly encoded one counts as absent and
 * the record's value stands. The buffer text is also parsed, and the winning number is snapped
 * last.
 */
#include "app/controller_io/actor_startup.hpp"

#include <limits>
#include <utility>

#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {

std::optional<std::string> env_text(const Environment& environment, std::string_view name) {
  // Values are bytes: validity is checked before anything is trimmed.
  const std::optional<std::string> value = environment.get(name);
  if (!value || !is_valid_utf8(*value)) {
    return std::nullopt;
  }
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  // The view points into the local value, so the text is copied out before that string ends.
  return std::string(trimmed);
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) noexcept {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  // A lone "+" is empty by now and is refused rather than read as 0.
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot overflow however long the text is. 4294967295 passes; 4294967296 fails
    // on its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> start_output_device(std::optional<std::string> preferred, const Environment& environment) {
  // "default" in any ASCII case is the system default.
  if (std::optional<std::string> device = env_text(environment, kAudioDeviceVariable)) {
    // Returning here lets "default" override a preferred device, which falling through would bring
    // back.
    if (ascii_lowercase(*device) == "default") return std::nullopt;
    return device;
  }
  return preferred;
}

ActorStartValues settle_start_values(ActorStartConfig config, const Environment& environment) {
  ActorStartValues start;

  // 1. Output device.
  start.output_device = start_output_device(std::move(config.preferred_audio_output), environment);

  // 2. Buffer frames, snapped to a preset whichever value wins.
  std::uint32_t frames = config.audio_buffer_frames;
  std::optional<std::string> unreadable;
  if (const std::optional<std::string> text = env_text(environment, kAudioBufferFramesVariable)) {
    const std::optional<std::uint32_t> parsed = parse_decimal_u32(*text);
    if (!parsed) unreadable = *text;
    frames = parsed.value_or(frames);
  }
  start.buffer_frames = snap_buffer_frames(frames);
  // The warning waits for the snap because it names the buffer size that will be used instead. For
  // "abc" that size comes from the record's own frames.
  if (unreadable) {
    log_target("tambrelo::audio::core::controller_io")
        ->warn("{}", unusable_variable_text(kAudioBufferFramesVariable, *unreadable, "a number of frames",
                                            std::to_string(start.buffer_frames)));
  }

  // 3. MIDI port selector; no value has a special meaning.
  if (std::optional<std::string> selector = env_text(environment, kMidiDeviceVariable)) {
    start.midi_selector = std::move(selector);
  } else {
    start.midi_selector = std::move(config.preferred_midi_port);
  }
  return start;
}

}  // namespace tambrelo
