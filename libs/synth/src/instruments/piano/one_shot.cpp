/*
 * Turns note-off and pedal events into short samples mixed over the stereo output. AuxRuntime
 * looks up the layers for an event, works out gain and pitch, and starts a voice from the pool of
 * that category: release, resonance or pedal. Each render call then adds the active voices to the
 * buffers until their samples end. A voice reads through its cursor, which is handed both the
 * resident prefix and the stream endpoint. The pools occupy consecutive endpoint slots, so their
 * voice counts decide which slot each voice gets.
 */
#include "tambrelo/synth/instruments/piano/one_shot.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

// ---- one voice ------------------------------------------------------------

OneShotVoice::OneShotVoice(const PianoBank& bank, StreamEndpoint endpoint, float rate)
    : bank_(&bank), endpoint_(std::move(endpoint)), rate_(piano_voice_rate(rate)) {}

// May be called on a voice that is still sounding, as happens when a pool takes one over; asset,
// cursor, gain and step are all replaced.
void OneShotVoice::start(std::uint64_t asset, std::uint8_t key, std::uint8_t root, float keytrack, float tune,
                         float gain) noexcept {
  // 1. Only an asset with a playable prefix
  if (asset >= bank_->assets().size() || bank_->assets()[asset].prefix->frames() < 2) {
    // A voice taken over for an unusable asset falls silent here instead of going on with its old
    // sample.
    stop();
    return;
  }
  // 2. From the top of the prefix
  const PianoAsset& sample = bank_->assets()[asset];
  asset_ = asset;
  cursor_.begin(*sample.prefix);
  // 3. Pitch and gain
  const float keys =
      static_cast<float>(std::min<std::uint8_t>(key, 127)) - static_cast<float>(std::min<std::uint8_t>(root, 127));
  // Keytrack is in cents per key away from the root. Key 72 on root 60 with keytrack 100 and tune
  // 0 gives 1200 cents, so the ratio is 2.
  float cents = finite_or(keytrack, 100.0f) * keys + finite_or(tune, 0.0f);
  cents = std::max(finite_or(cents, 0.0f), -9600.0f);
  // Pitch stays within eight octaves either way: 9600 cents is a ratio of 256 and -9600 is 1/256.
  const double ratio = cents > 9600.0f ? 256.0 : std::exp2(static_cast<double>(cents) / 1200.0);
  gain_ = std::min(std::max(finite_or(gain, 0.0f), 0.0f), 4.0f);
  // Source frames to move per output frame. A 44100 Hz sample at a voice rate of 48000 with ratio
  // 2 steps by 1.8375.
  step_ = static_cast<double>(sample.metadata.sample_rate) / static_cast<double>(rate_) * ratio;
  // 4. The stream; a refused start still plays the prefix
  requested_ = endpoint_.start(static_cast<std::uint16_t>(asset));
  // 5.
  active_ = true;
}

void OneShotVoice::stop() noexcept {
  endpoint_.stop();
  active_ = false;
  cursor_.clear();
}

// Adds to the spans, which must hold at least `frames` samples each. The prefix is looked up
// before active_ is tested, and the pool calls this for active voices only.
void OneShotVoice::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  const AttackPrefixStore& prefix = *bank_->assets()[asset_].prefix;
  for (std::size_t i = 0; i < frames && active_; ++i) {
    StereoFrame sample;
    const SampleCursor::Read read = cursor_.read(prefix, &endpoint_, sample);
    // stop() clears active_, which also ends the loop, so the remaining frames stay as they were.
    if (read == SampleCursor::Read::Ended) stop();
    // A read that gives no frame leaves this output frame untouched and skips the advance, so the
    // next pass asks again without stepping on.
    if (read != SampleCursor::Read::Frame) continue;
    cursor_.advance(step_);
    left[i] += sample.left * gain_;
    right[i] += sample.right * gain_;
  }
}

// ---- a pool ---------------------------------------------------------------

OneShotVoice* OneShotPool::choose() noexcept {
  const std::size_t h = voices_.size();
  if (h == 0) return nullptr;
  // The fallback when no voice is idle: the voice at the cursor is taken over. With three busy
  // voices and the cursor at 2, voice 2 is chosen and the cursor wraps to 0.
  std::size_t chosen = static_cast<std::size_t>(cursor_ % h);
  for (std::size_t i = 0; i < h; ++i) {
    if (!voices_[i].active()) {
      chosen = i;
      break;
    }
  }
  // Moves past idle picks too, so after voices 0, 1 and 2 were filled in turn the first takeover
  // hits voice 0, the one started earliest.
  cursor_ = (chosen + 1) % h;
  return &voices_[chosen];
}

void OneShotPool::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  for (OneShotVoice& voice : voices_) {
    if (voice.active()) voice.render(left, right, frames);
  }
}

void OneShotPool::stop_all() noexcept {
  for (OneShotVoice& voice : voices_) voice.stop();
  cursor_ = 0;
}

std::size_t OneShotPool::active_count() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(voices_.begin(), voices_.end(), [](const OneShotVoice& voice) { return voice.active(); }));
}

// ---- the runtime ----------------------------------------------------------

namespace {

// Voice i gets the endpoint of slot first_slot + i. A count of zero gives an empty pool, for which
// choose() returns null.
OneShotPool pool_of(const PianoBank& bank, const PianoStreamRuntime& runtime, std::size_t first_slot,
                    std::uint64_t count, float rate) {
  std::vector<OneShotVoice> voices;
  voices.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    voices.emplace_back(bank, runtime.endpoint(static_cast<std::uint8_t>(first_slot + i)), rate);
  }
  return OneShotPool(std::move(voices));
}

// 10^(dB / 20)
float decibel_gain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

}  // namespace

// aux_ has to be declared before the pools, because their initialisers already read it through
// aux(). It points into the bank, so the bank must outlive this object. With first_slot 10 and 4
// release, 2 resonance and 1 pedal voices, the slots are 10 to 13, 14 to 15 and 16.
AuxRuntime::AuxRuntime(const PianoBank& bank, const PianoStreamRuntime& runtime, std::size_t first_slot, float rate)
    : aux_(bank.aux() ? &*bank.aux() : nullptr),
      release_(pool_of(bank, runtime, first_slot, aux().release_voices(), rate)),
      resonance_(pool_of(bank, runtime, first_slot + aux().release_voices(), aux().resonance_voices(), rate)),
      pedal_(pool_of(bank, runtime, first_slot + aux().release_voices() + aux().resonance_voices(),
                     aux().pedal_voices(), rate)) {}

const AuxBank& AuxRuntime::aux() const noexcept {
  TAMBRELO_INVARIANT(aux_ != nullptr, "auxiliary bank exists");
  return *aux_;
}

// Every layer in the cell starts its own voice. A layer at -10 dB with rt_decay 6 and a key held
// for 2 seconds plays at -22 dB.
void AuxRuntime::play_cell(const AuxCell& cell, const std::vector<AuxLayer>& layers, OneShotPool& pool,
                           std::uint8_t key, std::uint8_t velocity, float held_seconds, float detune_cents) noexcept {
  const float v = static_cast<float>(velocity) / 127.0f;
  for (std::size_t i = 0; i < cell.count && i < kAuxCellLayers; ++i) {
    const AuxLayer& layer = layers[cell.layers[i]];
    // a. Level falls with the time the key was held.
    const float level_db = std::max(finite_or(layer.volume_db - layer.rt_decay * held_seconds, -144.0f), -144.0f);
    // Only the lower bound is applied here; the selection below caps the upper side, so tracking
    // ends in -1 to 1. The amplitude is capped likewise, at 10^(6/20) or about 1.995.
    const float veltrack = std::max(finite_or(layer.amp_veltrack, 100.0f), -100.0f);
    // b., c.
    const float amplitude = level_db > 6.0f ? 1.9952624f : decibel_gain(level_db);
    const float tracking = veltrack > 100.0f ? 1.0f : veltrack / 100.0f;
    const float gain = amplitude * velocity_tracking(v, tracking);
    // d.
    if (pool.empty() || !(gain > 0.0f)) continue;
    // The gain test above is negated so that NaN is skipped as well, and the empty test keeps
    // choose() from returning null.
    pool.choose()->start(layer.asset, key, layer.root_key, layer.pitch_keytrack, layer.tune + detune_cents, gain);
  }
}

void AuxRuntime::on_note_off(std::uint8_t key, std::uint8_t velocity, float held_seconds, float detune_cents) noexcept {
  const AuxBank& bank = aux();
  // NaN, infinite and negative times count as no hold at all, so the level does not decay.
  if (!std::isfinite(held_seconds) || held_seconds <= 0.0f) held_seconds = 0.0f;
  key = std::min<std::uint8_t>(key, 127);
  velocity = std::min<std::uint8_t>(velocity, 127);
  // Same layout as the tables built with the bank: key 60 at velocity 100 is cell 7780.
  const std::size_t cell = static_cast<std::size_t>(key) * 128 + velocity;
  play_cell(bank.release_table()[cell], bank.release(), release_, key, velocity, held_seconds, detune_cents);
  play_cell(bank.resonance_table()[cell], bank.resonance(), resonance_, key, velocity, held_seconds, detune_cents);
}

void AuxRuntime::on_pedal(bool down, float detune_cents) noexcept {
  const AuxBank& bank = aux();
  // 1., 2. The next sample of the list; nothing at all for an empty list
  const std::vector<PedalSample>& list = down ? bank.pedal_down() : bank.pedal_up();
  if (list.empty()) return;
  // A reference, so the step below advances the list of this direction only. With three samples
  // and the cursor at 2, the third plays and the cursor returns to 0.
  std::uint64_t& cursor = down ? pedal_down_cursor_ : pedal_up_cursor_;
  const PedalSample& sample = list[cursor % list.size()];
  cursor = (cursor + 1) % list.size();
  // 3. Pedal-up cuts what pedal-down started.
  if (!down) pedal_.stop_all();
  // 4.
  const float gain = decibel_gain(sanitize(sample.volume_db, -144.0f, -144.0f, 6.0f));
  // Equal key and root with zero keytrack leave detune_cents as the only pitch shift.
  if (gain > 0.0f && !pedal_.empty()) pedal_.choose()->start(sample.asset, 60, 60, 0.0f, detune_cents, gain);
}

// Resetting the cursors makes the next pedal event in each direction play the first sample of its
// list again.
void AuxRuntime::stop_all() noexcept {
  release_.stop_all();
  resonance_.stop_all();
  pedal_.stop_all();
  pedal_down_cursor_ = 0;
  pedal_up_cursor_ = 0;
}

void AuxRuntime::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  release_.render(left, right, frames);
  resonance_.render(left, right, frames);
  pedal_.render(left, right, frames);
}

std::size_t AuxRuntime::active_count() const noexcept {
  return release_.active_count() + resonance_.active_count() + pedal_.active_count();
}

}  // namespace tambrelo
