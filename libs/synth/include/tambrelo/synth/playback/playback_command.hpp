#pragma once
// Steering of sequence playback: set or clear the loop region, play, stop,
// seek. The initial playback state of an engine and engine command 17 carry it.

#include <cstdint>

namespace tambrelo {

struct PlaybackCommand {
  // Stored tag values: 0 clears the loop, 1 sets the region { start, end }.
  enum class Kind : std::uint8_t { LoopCleared = 0, Loop = 1, Play = 2, Stop = 3, Seek = 4 };

  Kind kind = Kind::LoopCleared;
  std::uint64_t start = 0;     // Loop
  std::uint64_t end = 0;       // Loop
  std::uint64_t position = 0;  // Seek

  static constexpr PlaybackCommand loop(bool enabled, std::uint64_t start, std::uint64_t end) noexcept {
    return {enabled ? Kind::Loop : Kind::LoopCleared, start, end, 0};
  }
  static constexpr PlaybackCommand play() noexcept { return {Kind::Play, 0, 0, 0}; }
  static constexpr PlaybackCommand stop() noexcept { return {Kind::Stop, 0, 0, 0}; }
  static constexpr PlaybackCommand seek(std::uint64_t position) noexcept { return {Kind::Seek, 0, 0, position}; }

  friend bool operator==(const PlaybackCommand&, const PlaybackCommand&) = default;
};

// The engine's playback state: loop region, position and playing flag.
struct PlaybackState {
  bool loop_enabled = false;
  std::uint64_t loop_start = 0;
  std::uint64_t loop_end = 0;
  std::uint64_t position = 0;
  std::uint8_t playing = 0;

  // Loop { enabled, start, end } enables the region only when end > start.
  void set_loop(const PlaybackCommand& loop) noexcept {
    if (loop.kind == PlaybackCommand::Kind::Loop && loop.end > loop.start) {
      loop_enabled = true;
      loop_start = loop.start;
      loop_end = loop.end;
    } else {
      loop_enabled = false;
    }
  }
  friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

}  // namespace tambrelo
