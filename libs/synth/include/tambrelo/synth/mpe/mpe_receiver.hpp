#pragma once
// MIDI channel messages laid out as two MPE zones (a lower and an upper zone,
// each bound to one engine track) turned into identified notes with per-note
// bend, pressure and timbre. Runs on the audio thread inside command dispatch:
// every operation is a bounded scan of 128 routes or 16 channels.

#include <array>
#include <cstdint>
#include <optional>

#include "tambrelo/synth/engine/dispatch.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/mpe/mpe_status.hpp"

namespace tambrelo {

// A packed message: byte 0 kind, byte 1 channel, bytes 2 and 3 the data bytes;
// a pitch bend's 14-bit value is bits 16 and up.
enum class MpeKind : std::uint8_t {
  NoteOff = 0,
  NoteOn = 1,
  PolyPressure = 2,
  Control = 3,
  Program = 4,
  ChannelPressure = 5,
  PitchBend = 6,
};

constexpr std::uint32_t pack_mpe(MpeKind kind, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2 = 0) {
  return static_cast<std::uint32_t>(kind) | (std::uint32_t{channel} << 8) | (std::uint32_t{data1} << 16) |
         (std::uint32_t{data2} << 24);
}
constexpr std::uint32_t pack_mpe_bend(std::uint8_t channel, std::uint32_t value) {
  return static_cast<std::uint32_t>(MpeKind::PitchBend) | (std::uint32_t{channel} << 8) | (value << 16);
}

enum class MpeZone : std::uint8_t { Lower = 0, Upper = 1, Free = 2 };

struct MpeChannelState {
  std::uint16_t bend = 8192;
  std::uint8_t pressure = 0;
  std::uint8_t modulation = 0;
  std::uint8_t timbre = 0;
  std::uint8_t spare = 0;
  friend bool operator==(const MpeChannelState&, const MpeChannelState&) = default;
};

// The registered-parameter selection of one channel; the reset value is the
// null parameter (registered 127/127).
struct RpnSelection {
  std::uint8_t registered = 1;
  std::uint8_t msb = 127;
  std::uint8_t lsb = 127;
  friend bool operator==(const RpnSelection&, const RpnSelection&) = default;
};

struct MpeZoneCounts {
  std::uint8_t lower = 0;
  std::uint8_t upper = 0;
  friend bool operator==(const MpeZoneCounts&, const MpeZoneCounts&) = default;
};

// The layout after configuring one zone with a new member count; a count
// above 15 is refused. The other zone is cut to 14 - count (0 for 15) when
// both are non-zero and it is larger.
std::optional<MpeZoneCounts> mpe_zone_layout(std::uint8_t lower, std::uint8_t upper, bool configure_upper,
                                             std::uint8_t count) noexcept;

// The offset in semitones that both extremes of a 14-bit bend reach exactly.
float mpe_bend_semitones(std::uint16_t bend, std::uint8_t range) noexcept;

struct NoteRoute {
  std::uint64_t identity = 0;
  std::uint64_t carried = 0;  // absorbed note-offs this note carries
  std::uint8_t track = 0;
  std::uint8_t channel = 0;
  std::uint8_t key = 0;
  MpeZone zone = MpeZone::Free;
  bool routed() const noexcept { return zone != MpeZone::Free; }
};

class MpeNoteRoutes {
 public:
  static constexpr std::size_t kRoutes = 128;
  static constexpr std::uint64_t kAbsorbAll = ~std::uint64_t{0};

  struct Taken {
    enum class Kind : std::uint8_t { Routed, Absorbed, NoMatch };
    Kind kind = Kind::NoMatch;
    std::uint64_t identity = 0;
    std::uint8_t track = 0;
  };

  // False when no entry is free. The route takes over the (channel, key)
  // absorb counter as its carried count.
  bool insert(NoteRoute route) noexcept;
  // The note-off of (channel, key): absorbed first, else the newest note.
  Taken take_newest(std::uint8_t channel, std::uint8_t key) noexcept;
  // Frees routes whose voice has ended; each passes its carried count plus
  // one to the next newer note of its channel and key, or to the counter.
  void sweep_ended(DispatchContext& context) noexcept;
  void release_zone(MpeZone zone, DispatchContext& context) noexcept;
  void release_channel(std::uint8_t channel, DispatchContext& context) noexcept;
  void apply_expression(std::uint8_t channel, const ChannelExpression& expression, DispatchContext& context) noexcept;
  // Frees the routes of a zone without ending their notes.
  void free_zone(MpeZone zone) noexcept;
  void clear() noexcept;

  std::uint64_t& absorb(std::uint8_t channel, std::uint8_t key) noexcept { return absorb_[channel * 128u + key]; }
  std::uint64_t absorb(std::uint8_t channel, std::uint8_t key) const noexcept { return absorb_[channel * 128u + key]; }
  void clear_absorb(std::uint8_t channel) noexcept;
  std::uint32_t routed() const noexcept;
  const std::array<NoteRoute, kRoutes>& entries() const noexcept { return routes_; }

 private:
  std::array<NoteRoute, kRoutes> routes_{};
  std::array<std::uint64_t, 16 * 128> absorb_{};
};

class MpeReceiver {
 public:
  static constexpr std::uint64_t kIdentityLimit = std::uint64_t{1} << 56;

  explicit MpeReceiver(const MpeReceiverOptions& options) noexcept;

  // True when the message was taken. Invalid messages and messages outside
  // both zones answer false and change nothing.
  bool handle_message(std::uint32_t message, DispatchContext& context) noexcept;
  void reset(DispatchContext& context) noexcept;
  MpeStatus status() const noexcept;

  const MpeNoteRoutes& routes() const noexcept { return routes_; }
  const MpeChannelState& channel(std::uint8_t channel) const noexcept { return channels_[channel]; }
  const RpnSelection& rpn(std::uint8_t channel) const noexcept { return rpn_[channel]; }
  std::uint64_t note_counter() const noexcept { return note_counter_; }
  // Tests reach the end of the identity space without 2^56 notes.
  void set_note_counter(std::uint64_t counter) noexcept { note_counter_ = counter; }
  // The identity the next accepted note gets.
  std::uint64_t next_identity() const noexcept;

 private:
  enum class Role : std::uint8_t { None, Manager, Member };
  struct ChannelRole {
    MpeZone zone = MpeZone::Free;
    Role role = Role::None;
    friend bool operator==(const ChannelRole&, const ChannelRole&) = default;
  };

  ChannelRole role_of(std::uint8_t channel, MpeZoneCounts counts) const noexcept;
  ChannelRole role_of(std::uint8_t channel) const noexcept { return role_of(channel, counts_); }
  std::uint8_t track_of(MpeZone zone) const noexcept { return zone == MpeZone::Lower ? lower_track_ : upper_track_; }
  std::uint8_t& member_range(MpeZone zone) noexcept { return ranges_[zone == MpeZone::Lower ? 1 : 3]; }
  std::uint8_t& manager_range(MpeZone zone) noexcept { return ranges_[zone == MpeZone::Lower ? 0 : 2]; }
  std::uint8_t manager_channel(MpeZone zone) const noexcept { return zone == MpeZone::Lower ? 0 : 15; }
  ChannelExpression expression_of(std::uint8_t channel) noexcept;
  MpeChannelState reset_state(ChannelRole role) const noexcept;

  bool registered_parameter(std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                            DispatchContext& context) noexcept;
  bool bend_range(std::uint8_t channel, std::uint8_t value, DispatchContext& context) noexcept;
  bool configure_zone(std::uint8_t channel, std::uint8_t value, DispatchContext& context) noexcept;
  bool note_on(std::uint8_t channel, ChannelRole role, std::uint8_t key, std::uint8_t velocity,
               DispatchContext& context) noexcept;
  bool control(std::uint8_t channel, ChannelRole role, std::uint8_t controller, std::uint8_t value,
               DispatchContext& context) noexcept;
  // A manager's expression to its track, or a member's to its routed notes.
  void send_channel(std::uint8_t channel, ChannelRole role, DispatchContext& context) noexcept;
  void send_to_track(std::uint8_t track, const ChannelExpression& expression, DispatchContext& context) noexcept;
  void all_sound_off(std::uint8_t track, DispatchContext& context) noexcept;
  // Back to the defaults: layout, routes, selections, ranges and channels.
  void restore_defaults() noexcept;

  std::array<RpnSelection, 16> rpn_{};
  MpeNoteRoutes routes_;
  std::uint64_t note_counter_ = 0;
  std::uint64_t rejected_notes_ = 0;
  std::uint64_t unmatched_note_offs_ = 0;
  std::array<MpeChannelState, 16> channels_{};
  // Lower manager, lower members, upper manager, upper members.
  std::array<std::uint8_t, 4> ranges_{2, 48, 2, 48};
  MpeZoneCounts counts_;
  MpeZoneCounts defaults_;
  bool identity_exhausted_ = false;
  std::uint8_t identity_tag_ = 0;
  std::uint8_t lower_track_ = 0;
  std::uint8_t upper_track_ = 0;
};

}  // namespace tambrelo
