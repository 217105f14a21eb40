/*
 * Keeps a transport's beat position steady while its frame count grows or its sample rate changes.
 * The position is an anchor beat plus the beats spanned by the counted frames, so elapsed frames
 * are folded into the anchor before the count restarts or the rate is replaced.
 */
#include "tambrelo/synth/modular/instrument_transport.hpp"

#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace tambrelo {

double instrument_sample_rate(float raw_rate) noexcept { return static_cast<double>(sanitized_voice_rate(raw_rate)); }

void advance_transport_folding(Transport& transport, std::uint64_t frames) noexcept {
  if (transport.running == 0) return;
  using Frames = Transport::Frames;
  const Frames now = transport.frames();
  // Tests whether now + frames would wrap. If so, the old count moves to the anchor: 48000 frames
  // at 120 bpm and 48000 Hz add 2 beats.
  if (now > ~Frames{0} - frames) {
    transport.anchor_beat += static_cast<double>(now) * transport.tempo_bpm / (60.0 * transport.sample_rate);
    transport.set_frames(frames);
    return;
  }
  transport.set_frames(now + frames);
}

void rebase_transport(Transport& transport, double rate) noexcept {
  // Must use the old rate, since the counted frames elapsed at it.
  transport.anchor_beat +=
      static_cast<double>(transport.frames()) * transport.tempo_bpm / (transport.sample_rate * 60.0);
  transport.set_frames(0);
  transport.sample_rate = rate;
}

void align_transport_rate(Transport& transport, float raw_rate) noexcept {
  const double rate = instrument_sample_rate(raw_rate);
  if (!(transport.sample_rate == rate)) rebase_transport(transport, rate);
}

}  // namespace tambrelo
