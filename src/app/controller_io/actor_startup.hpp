#pragma once
// What the performance actor starts with: the start record from the caller,
// with three environment variables over it, read once when the actor's state
// is built. Later changes arrive as requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/controller_io/actor_request.hpp"
#include "settings/environment.hpp"

namespace tambrelo {

inline constexpr std::string_view kAudioDeviceVariable = "TAMBRELO_AUDIO_DEVICE";
inline constexpr std::string_view kAudioBufferFramesVariable = "TAMBRELO_AUDIO_BUFFER_FRAMES";
inline constexpr std::string_view kMidiDeviceVariable = "TAMBRELO_MIDI_DEVICE";

// The variable's value without Unicode white space at either end; none when
// it is unset, not valid UTF-8, or blank.
std::optional<std::string> env_text(const Environment& environment, std::string_view name);

// An unsigned 32-bit decimal: an optional "+", then digits only. None for
// anything else, including a value above 4294967295.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) noexcept;

struct ActorStartValues {
  std::optional<std::string> output_device;  // none: the system default
  std::uint32_t buffer_frames = 512;         // always a preset
  std::optional<std::string> midi_selector;  // none: no port

  friend bool operator==(const ActorStartValues&, const ActorStartValues&) = default;
};

// The output device the actor opens: the environment's, else the preferred
// one; none is the system default. It warns about nothing, so the interface
// can ask before the actor starts.
std::optional<std::string> start_output_device(std::optional<std::string> preferred, const Environment& environment);

// The start record with the environment's overrides applied. A variable that
// is unset, blank, not valid UTF-8 or (for the buffer) not a number leaves the
// record's value; a buffer value that is no number is warned about, once per
// call. The buffer is then snapped to a preset.
ActorStartValues settle_start_values(ActorStartConfig config, const Environment& environment);

}  // namespace tambrelo
