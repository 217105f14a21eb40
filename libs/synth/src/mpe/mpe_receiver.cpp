/*
 * Receives packed MPE messages and turns them into identified note events and expression changes
 * for a lower and an upper track. handle_message validates a message, finds the channel's role
 * from the current zone counts and passes it to a handler. MpeNoteRoutes remembers which identity
 * each sounding note got, so a later note-off, addressed only by channel and key, finds its note.
 * It also counts note-offs still due for notes that were refused or ended early, so these aren't
 * matched to the wrong note.
 */
#include "tambrelo/synth/mpe/mpe_receiver.hpp"

#include <algorithm>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

std::optional<MpeZoneCounts> mpe_zone_layout(std::uint8_t lower, std::uint8_t upper, bool configure_upper,
                                             std::uint8_t count) noexcept {
  // One zone has at most 15 member channels, since its manager takes the sixteenth.
  if (count > 15) return std::nullopt;
  std::uint8_t& configured = configure_upper ? upper : lower;
  std::uint8_t& other = configure_upper ? lower : upper;
  configured = count;
  if (other != 0 && count != 0) {
    // Two zones use two manager channels, leaving 14 for members, and the zone configured last
    // wins. With a lower zone of 10, setting the upper to 7 leaves room for 7, so the lower
    // shrinks to 7. A count of 15 leaves the other zone empty.
    const std::uint8_t room = count == 15 ? 0 : static_cast<std::uint8_t>(14 - count);
    other = std::min(other, room);
  }
  return MpeZoneCounts{lower, upper};
}

float mpe_bend_semitones(std::uint16_t bend, std::uint8_t range) noexcept {
  const double offset = static_cast<double>(bend) - 8192.0;
  // The centre 8192 has 8192 steps below it but only 8191 above, so each side has its own divisor.
  // With a range of 48, 0 gives -48, 8192 gives 0 and 16383 gives exactly +48.
  const double scale = bend >= 8192 ? 8191.0 : 8192.0;
  return static_cast<float>(offset / scale * static_cast<double>(range));
}

namespace {

void send_identified(DispatchContext& context, std::uint8_t track, const IdentifiedEvent& event) noexcept {
  (void)route_track_event(context, track, TrackEvent::of(event));
}

IdentifiedEvent expression_update(std::uint64_t identity, const ChannelExpression& x) noexcept {
  IdentifiedEvent event;
  event.kind = IdentifiedEvent::Kind::BaseExpression;
  event.note_identity = identity;
  event.values = {x.pitch, x.pressure, x.modulation, x.timbre};
  return event;
}

}  // namespace

// ---- routes ----------------------------------------------------------------

bool MpeNoteRoutes::insert(NoteRoute route) noexcept {
  for (NoteRoute& entry : routes_) {
    if (entry.routed()) continue;
    // Note-offs already owed on this key belong to older notes. They move into the route and the
    // counter restarts at zero, so the next note-off reaches this new note first.
    std::uint64_t& counter = absorb(route.channel, route.key);
    route.carried = counter;
    counter = 0;
    entry = route;
    return true;
  }
  // Nothing has been changed when the table is full, so the caller can decide how to recover.
  return false;
}

// Owed note-offs are used up before any route is considered. The result tells an absorbed note-off
// from a routed one and from one that matches nothing.
MpeNoteRoutes::Taken MpeNoteRoutes::take_newest(std::uint8_t channel, std::uint8_t key) noexcept {
  std::uint64_t& counter = absorb(channel, key);
  // This value marks a key that swallows note-offs without end, so it is never counted down.
  if (counter == kAbsorbAll) return {Taken::Kind::Absorbed};
  if (counter > 0) {
    --counter;
    return {Taken::Kind::Absorbed};
  }
  NoteRoute* newest = nullptr;
  for (NoteRoute& entry : routes_) {
    if (entry.routed() && entry.channel == channel && entry.key == key &&
        (newest == nullptr || entry.identity > newest->identity)) {
      newest = &entry;
    }
  }
  if (newest == nullptr) return {};
  // Hands back the debt that insert stored in the route, so the following note-offs settle what
  // older notes left behind.
  counter = newest->carried;
  newest->zone = MpeZone::Free;
  return {Taken::Kind::Routed, newest->identity, newest->track};
}

// Frees routes whose note the instrument no longer holds, though no note-off has come yet. That
// note-off is still due, so it is passed on as a debt instead of being lost.
void MpeNoteRoutes::sweep_ended(DispatchContext& context) noexcept {
  for (NoteRoute& entry : routes_) {
    if (!entry.routed()) continue;
    // A route to a track that doesn't exist counts as ended; the size test must come first to keep
    // the index in range.
    const bool held = entry.track < context.tracks.size() &&
                      context.tracks[entry.track].instrument->identified_key_held(entry.identity);
    if (held) continue;
    entry.zone = MpeZone::Free;
    // The debt is whatever the route carried plus its own note-off.
    const std::uint64_t passed = saturating_add(entry.carried, std::uint64_t{1});
    NoteRoute* newer = nullptr;
    for (NoteRoute& other : routes_) {
      if (other.routed() && other.channel == entry.channel && other.key == entry.key &&
          other.identity > entry.identity && (newer == nullptr || other.identity < newer->identity)) {
        newer = &other;
      }
    }
    std::uint64_t& target = newer != nullptr ? newer->carried : absorb(entry.channel, entry.key);
    target = saturating_add(target, passed);
  }
}

// Ends the zone's notes but leaves the absorb counters alone; control clears those itself after
// calling this.
void MpeNoteRoutes::release_zone(MpeZone zone, DispatchContext& context) noexcept {
  for (NoteRoute& entry : routes_) {
    if (entry.zone != zone || !entry.routed()) continue;
    entry.zone = MpeZone::Free;
    send_identified(context, entry.track, IdentifiedEvent::make_end(entry.identity));
  }
}

void MpeNoteRoutes::release_channel(std::uint8_t channel, DispatchContext& context) noexcept {
  for (NoteRoute& entry : routes_) {
    if (!entry.routed() || entry.channel != channel) continue;
    entry.zone = MpeZone::Free;
    send_identified(context, entry.track, IdentifiedEvent::make_end(entry.identity));
  }
  // Debts are dropped along with the notes, so a later note-off on this channel counts as
  // unmatched.
  clear_absorb(channel);
}

void MpeNoteRoutes::apply_expression(std::uint8_t channel, const ChannelExpression& expression,
                                     DispatchContext& context) noexcept {
  for (const NoteRoute& entry : routes_) {
    if (entry.routed() && entry.channel == channel) {
      send_identified(context, entry.track, expression_update(entry.identity, expression));
    }
  }
}

void MpeNoteRoutes::free_zone(MpeZone zone) noexcept {
  for (NoteRoute& entry : routes_) {
    // Sends no end events, so the caller must silence the notes by other means; configure_zone
    // sends all-sound-off first.
    if (entry.zone == zone) entry.zone = MpeZone::Free;
  }
}

void MpeNoteRoutes::clear() noexcept {
  for (NoteRoute& entry : routes_) entry = NoteRoute{};
  absorb_.fill(0);
}

void MpeNoteRoutes::clear_absorb(std::uint8_t channel) noexcept {
  // Each channel owns 128 consecutive counters, one per key: channel 2 covers entries 256 to 383.
  std::fill_n(absorb_.begin() + channel * 128, 128, std::uint64_t{0});
}

std::uint32_t MpeNoteRoutes::routed() const noexcept {
  return static_cast<std::uint32_t>(
      std::count_if(routes_.begin(), routes_.end(), [](const NoteRoute& r) { return r.routed(); }));
}

// ---- receiver ----------------------------------------------------------------

MpeReceiver::MpeReceiver(const MpeReceiverOptions& options) noexcept
    : identity_tag_(options.identity_tag), lower_track_(options.lower_track), upper_track_(options.upper_track) {
  // Default counts that overlap are settled as if the upper zone were
  // configured last.
  defaults_ = *mpe_zone_layout(std::min<std::uint8_t>(options.lower_members, 15), 0, true,
                               std::min<std::uint8_t>(options.upper_members, 15));
  // Copies defaults_, so it must come after they are set. Both counts were capped at 15, so the
  // layout above always has a value.
  restore_defaults();
}

std::uint64_t MpeReceiver::next_identity() const noexcept {
  // The tag with its top bit flipped fills the highest byte and the note counter sits below it, so
  // tag 1 gives a top byte of 0x81.
  return (std::uint64_t{static_cast<std::uint8_t>(identity_tag_ ^ 0x80u)} << 56) |
         (note_counter_ & (kIdentityLimit - 1));
}

// A zone with no members has no manager either. With 3 upper members, channel 15 manages and
// channels 12 to 14 are members. Taking the counts as an argument lets configure_zone ask about a
// layout that isn't active yet.
MpeReceiver::ChannelRole MpeReceiver::role_of(std::uint8_t channel, MpeZoneCounts counts) const noexcept {
  if (counts.lower != 0) {
    if (channel == 0) return {MpeZone::Lower, Role::Manager};
    if (channel <= counts.lower) return {MpeZone::Lower, Role::Member};
  }
  if (counts.upper != 0) {
    if (channel == 15) return {MpeZone::Upper, Role::Manager};
    if (channel >= 15 - counts.upper && channel <= 14) return {MpeZone::Upper, Role::Member};
  }
  return {};
}

MpeChannelState MpeReceiver::reset_state(ChannelRole role) const noexcept {
  MpeChannelState state;
  // Member channels start with timbre at 64, the middle of its range, and other channels at 0.
  state.timbre = role.role == Role::Member ? 64 : 0;
  return state;
}

ChannelExpression MpeReceiver::expression_of(std::uint8_t channel) noexcept {
  const ChannelRole role = role_of(channel);
  // Member and manager channels of one zone have separate bend ranges, so the same bend value can
  // mean different pitches.
  const std::uint8_t range = role.role == Role::Member ? member_range(role.zone) : manager_range(role.zone);
  const MpeChannelState& s = channels_[channel];
  return {mpe_bend_semitones(s.bend, range), static_cast<float>(s.pressure) / 127.0f,
          static_cast<float>(s.modulation) / 127.0f, static_cast<float>(s.timbre) / 127.0f};
}

void MpeReceiver::send_to_track(std::uint8_t track, const ChannelExpression& expression,
                                DispatchContext& context) noexcept {
  if (track >= context.tracks.size()) return;
  TrackState& state = context.tracks[track];
  // The track's record changes only when the instrument accepts the expression, which keeps the
  // two in step.
  if (state.instrument->set_expression(expression)) state.expression = expression;
}

// A manager's expression applies to its whole track, while a member's reaches only the notes
// routed from that channel.
void MpeReceiver::send_channel(std::uint8_t channel, ChannelRole role, DispatchContext& context) noexcept {
  if (role.role == Role::Manager) {
    send_to_track(track_of(role.zone), expression_of(channel), context);
  } else {
    routes_.apply_expression(channel, expression_of(channel), context);
  }
}

void MpeReceiver::all_sound_off(std::uint8_t track, DispatchContext& context) noexcept {
  (void)route_track_event(context, track, TrackEvent::all_sound_off());
}

// The counts must be restored first, because role_of reads them when the channels are reset below.
// The note counter is left running so that identities aren't reused.
void MpeReceiver::restore_defaults() noexcept {
  counts_ = defaults_;
  routes_.clear();
  rpn_.fill(RpnSelection{});
  ranges_ = {2, 48, 2, 48};
  for (std::uint8_t ch = 0; ch < 16; ++ch) channels_[ch] = reset_state(role_of(ch));
}

// The message is packed from the lowest byte up as kind, channel, data1 and data2. False means it
// was malformed or not handled here; a note that gets absorbed still returns true.
bool MpeReceiver::handle_message(std::uint32_t message, DispatchContext& context) noexcept {
  const std::uint8_t kind = message & 0xffu;
  const std::uint8_t channel = (message >> 8) & 0xffu;
  const std::uint8_t data1 = (message >> 16) & 0xffu;
  const std::uint8_t data2 = (message >> 24) & 0xffu;
  if (kind >= 7 || channel >= 16) return false;
  const auto k = static_cast<MpeKind>(kind);
  if (k == MpeKind::PitchBend) {
    // A bend uses the upper 16 bits as one number and must fit in 14. Other kinds need data1 below
    // 128, and data2 too, except Program and ChannelPressure, which carry only one data byte.
    if ((message >> 16) >= 16384) return false;
  } else if (data1 >= 128 || (k != MpeKind::Program && k != MpeKind::ChannelPressure && data2 >= 128)) {
    return false;
  }

  if (k == MpeKind::Control) {
    // Parameter selection and data entry are handled before the role test, because a channel
    // without a role must still be able to configure a zone.
    switch (data1) {
      case 6:
      case 38:
      case 98:
      case 99:
      case 100:
      case 101: return registered_parameter(channel, data1, data2, context);
      default: break;
    }
  }

  const ChannelRole role = role_of(channel);
  if (role.role == Role::None) return false;
  switch (k) {
    case MpeKind::NoteOn:
      // A note-on with velocity 0 falls through and is treated as a note-off.
      if (data2 != 0) return note_on(channel, role, data1, data2, context);
      [[fallthrough]];
    case MpeKind::NoteOff: {
      const MpeNoteRoutes::Taken taken = routes_.take_newest(channel, data1);
      if (taken.kind == MpeNoteRoutes::Taken::Kind::Routed) {
        send_identified(context, taken.track, IdentifiedEvent::make_end(taken.identity));
      } else if (taken.kind == MpeNoteRoutes::Taken::Kind::NoMatch) {
        saturating_increment(unmatched_note_offs_);
      }
      return true;
    }
    case MpeKind::Control: return control(channel, role, data1, data2, context);
    case MpeKind::ChannelPressure:
      channels_[channel].pressure = data1;
      send_channel(channel, role, context);
      return true;
    case MpeKind::PitchBend:
      channels_[channel].bend = static_cast<std::uint16_t>(message >> 16);
      send_channel(channel, role, context);
      return true;
    case MpeKind::PolyPressure:
    case MpeKind::Program: return false;
  }
  return false;
}

bool MpeReceiver::registered_parameter(std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                                       DispatchContext& context) noexcept {
  RpnSelection& rpn = rpn_[channel];
  switch (controller) {
    case 98:
    // Choosing a non-registered parameter deselects the registered one, so data entry that follows
    // is accepted but changes nothing.
    case 99: rpn.registered = 0; return true;
    case 100:
      rpn.lsb = value;
      rpn.registered = 1;
      return true;
    case 101:
      rpn.msb = value;
      rpn.registered = 1;
      return true;
    case 38: return true;
    default: break;
  }
  // Data entry
  if (rpn.registered == 0 || rpn.msb != 0) return true;
  if (rpn.lsb == 0) return bend_range(channel, value, context);
  if (rpn.lsb == 6) return configure_zone(channel, value, context);
  return true;
}

bool MpeReceiver::bend_range(std::uint8_t channel, std::uint8_t value, DispatchContext& context) noexcept {
  if (value > 96) return false;
  const ChannelRole role = role_of(channel);
  if (role.role == Role::None) return false;
  // The member range is shared by the zone, so each member channel's notes get their pitch sent
  // again even though only one channel received the message.
  if (role.role == Role::Member) {
    member_range(role.zone) = value;
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
      if (role_of(ch) == ChannelRole{role.zone, Role::Member}) routes_.apply_expression(ch, expression_of(ch), context);
    }
  } else {
    manager_range(role.zone) = value;
    send_to_track(track_of(role.zone), expression_of(channel), context);
  }
  return true;
}

bool MpeReceiver::configure_zone(std::uint8_t channel, std::uint8_t value, DispatchContext& context) noexcept {
  // Only the outer channels can configure a zone: 0 sets the lower one and 15 the upper.
  if (channel != 0 && channel != 15) return false;
  const bool upper = channel == 15;
  const auto layout = mpe_zone_layout(counts_.lower, counts_.upper, upper, value);
  if (!layout) return false;
  const MpeZoneCounts before = counts_;
  std::array<ChannelRole, 16> old_roles{};
  // Roles are saved before counts_ changes, so that later steps can tell which channels moved.
  for (std::uint8_t ch = 0; ch < 16; ++ch) old_roles[ch] = role_of(ch);

  bool zone_reset[2] = {false, false};
  for (const MpeZone zone : {MpeZone::Lower, MpeZone::Upper}) {
    const bool is_upper = zone == MpeZone::Upper;
    const bool changed = is_upper ? before.upper != layout->upper : before.lower != layout->lower;
    // The addressed zone is reset even if its count stays the same; the other one only if it had
    // to shrink.
    if (!(changed || is_upper == upper)) continue;
    zone_reset[is_upper ? 1 : 0] = true;
    all_sound_off(track_of(zone), context);
    routes_.free_zone(zone);
    manager_range(zone) = 2;
    member_range(zone) = 48;
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
      // Covers channels that belong to the zone before or after the change, so no debt survives on
      // a channel that joins or leaves.
      if (old_roles[ch].zone == zone || role_of(ch, *layout).zone == zone) routes_.clear_absorb(ch);
    }
  }
  counts_ = *layout;
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    const ChannelRole now = role_of(ch);
    // role_of now reads the new counts. A channel whose role stays the same keeps its bend,
    // pressure and timbre.
    if (now != old_roles[ch]) {
      channels_[ch] = reset_state(now);
    }
  }
  for (const MpeZone zone : {MpeZone::Lower, MpeZone::Upper}) {
    if (!zone_reset[zone == MpeZone::Upper ? 1 : 0]) continue;
    const bool empty = zone == MpeZone::Upper ? counts_.upper == 0 : counts_.lower == 0;
    // Sent last, once ranges and channel state are final. An emptied zone has no manager, so its
    // track returns to the default expression.
    send_to_track(track_of(zone), empty ? ChannelExpression{} : expression_of(manager_channel(zone)), context);
  }
  return true;
}

bool MpeReceiver::note_on(std::uint8_t channel, ChannelRole role, std::uint8_t key, std::uint8_t velocity,
                          DispatchContext& context) noexcept {
  std::uint64_t& absorbed = routes_.absorb(channel, key);
  const bool exhausted = identity_exhausted_ || note_counter_ >= kIdentityLimit;
  // A refused note is counted as absorbed so that its note-off, which will still arrive, is
  // swallowed. Exhaustion is latched, and not even reset clears it.
  if (exhausted || absorbed == MpeNoteRoutes::kAbsorbAll) {
    if (exhausted) identity_exhausted_ = true;
    saturating_increment(rejected_notes_);
    saturating_increment(absorbed);
    return true;
  }
  const std::uint64_t identity = next_identity();
  ++note_counter_;
  NoteStart start;
  start.identity = identity;
  start.velocity = static_cast<float>(std::min<std::uint8_t>(velocity, 127)) / 127.0f;
  start.key = key;
  // Member notes start with their channel's current expression. Manager notes keep the default,
  // since the manager's expression is applied to the track.
  if (role.role == Role::Member) {
    const ChannelExpression x = expression_of(channel);
    start.base_expression = {x.pitch, x.pressure, x.modulation, x.timbre};
  }
  const std::uint8_t track = track_of(role.zone);
  if (!route_track_event(context, track, TrackEvent::of(IdentifiedEvent::make_start(start)))) {
    saturating_increment(rejected_notes_);
    saturating_increment(absorbed);
    return true;
  }
  // Frees routes of ended notes before a slot is needed, which also settles their debts before
  // insert moves the key's counter.
  routes_.sweep_ended(context);
  if (routes_.insert({identity, 0, track, channel, key, role.zone})) return true;
  // The table is still full: start over, leaving this note to be absorbed.
  all_sound_off(lower_track_, context);
  all_sound_off(upper_track_, context);
  restore_defaults();
  // Counting restarts with this note as the one refusal. Its debt must be set after
  // restore_defaults, which zeroes the absorb table.
  rejected_notes_ = 1;
  unmatched_note_offs_ = 0;
  routes_.absorb(channel, key) = 1;
  return true;
}

bool MpeReceiver::control(std::uint8_t channel, ChannelRole role, std::uint8_t controller, std::uint8_t value,
                          DispatchContext& context) noexcept {
  const bool manager = role.role == Role::Manager;
  const std::uint8_t track = track_of(role.zone);
  switch (controller) {
    case 1:
      if (!manager) return false;
      channels_[channel].modulation = value;
      send_channel(channel, role, context);
      return true;
    // Values of 64 and above press the pedal, lower ones lift it; only the manager channel may do
    // so.
    case 64:
      if (!manager) return false;
      (void)route_track_event(context, track, TrackEvent::sustain(value >= 64));
      return true;
    case 74:
      channels_[channel].timbre = value;
      send_channel(channel, role, context);
      return true;
    // Resets controllers for the zone without ending notes: parameter selections and channel
    // states start again, sounding member notes get the reset values and the track gets the
    // default expression.
    case 121:
      if (!manager) return false;
      for (std::uint8_t ch = 0; ch < 16; ++ch) {
        const ChannelRole r = role_of(ch);
        if (r.zone != role.zone) continue;
        rpn_[ch] = RpnSelection{};
        channels_[ch] = reset_state(r);
        if (r.role == Role::Member) routes_.apply_expression(ch, expression_of(ch), context);
      }
      send_to_track(track, ChannelExpression{}, context);
      return true;
    // On a member channel this ends only that channel's notes; on the manager it ends the whole
    // zone's and clears the debts of its channels.
    case 123:
      if (!manager) {
        routes_.release_channel(channel, context);
        return true;
      }
      routes_.release_zone(role.zone, context);
      for (std::uint8_t ch = 0; ch < 16; ++ch) {
        if (role_of(ch).zone == role.zone) routes_.clear_absorb(ch);
      }
      return true;
    default: return false;
  }
}

// Both tracks are silenced and their expression reset before the routes are forgotten. The note
// counter and the exhaustion flag keep their values.
void MpeReceiver::reset(DispatchContext& context) noexcept {
  all_sound_off(lower_track_, context);
  send_to_track(lower_track_, ChannelExpression{}, context);
  all_sound_off(upper_track_, context);
  send_to_track(upper_track_, ChannelExpression{}, context);
  restore_defaults();
  rejected_notes_ = 0;
  unmatched_note_offs_ = 0;
}

MpeStatus MpeReceiver::status() const noexcept {
  MpeStatus s;
  s.rejected_notes = rejected_notes_;
  s.unmatched_note_offs = unmatched_note_offs_;
  s.lower_members = counts_.lower;
  s.upper_members = counts_.upper;
  // The ranges are stored as lower manager, lower member, upper manager, upper member, matching
  // the order in restore_defaults.
  s.lower_manager_range = ranges_[0];
  s.lower_member_range = ranges_[1];
  s.upper_manager_range = ranges_[2];
  s.upper_member_range = ranges_[3];
  s.routed_notes = routes_.routed();
  s.identity_exhausted = identity_exhausted_;
  return s;
}

}  // namespace tambrelo
