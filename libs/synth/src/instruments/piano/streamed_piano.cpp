/*
 * Plays a piano from modal, resident or streamed voices, turning key, pedal and tone events into
 * sound added to the caller's buffers. Events change the key tables and the voice pool; render
 * then mixes the voices and one-shots in chunks and puts the smoothed gain on the sum. Modal
 * voices are rendered side by side in lanes when all sounding ones fit, and sampled voices are
 * shaped in groups; both keep the pool's order of addition. Lane contents are kept between chunks,
 * so code that changes a voice must mark it as changed before the next render. A streamed piano
 * also owns the runtime whose worker fills its voices' rings.
 */
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/voice/lane_mix.hpp"
#include "tambrelo/synth/voice/lane_render.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

// Lanes are set up only for source kind 0; otherwise there are no blocks and rendering goes voice
// by voice. The block count rounds up: 10 voices in 4 lanes need (10 + 3) / 4 = 3 blocks. A null
// shape_eight_ leaves sampled voices to groups of four.
StreamedPiano::StreamedPiano(PianoSource source, std::vector<PianoVoice> voices, bool no_same_key_reuse, float rate,
                             const PianoTone& tone, std::optional<PianoStreamRuntime> runtime)
    : source_(std::move(source)),
      runtime_(std::move(runtime)),
      pool_(std::move(voices), no_same_key_reuse),
      tone_(tone),
      output_gain_(tone.gain, rate),
      rate_(rate),
      tier_(tambrelo::simd_tier()),
      modal_lanes_(source_.kind() == 0 ? modal_lane_tier(tier_) : std::nullopt),
      modal_blocks_(modal_lanes_ ? (pool_.size() + modal_lanes_->lanes - 1) / modal_lanes_->lanes : 0),
      modal_lane_voices_(modal_blocks_.size() * ModalLaneBlock::kLanes, 0),
      shape_eight_(
          for_simd_tier<SampledShapeEight>(tier_, nullptr, shape_eight_avx2, shape_eight_avx2).value_or(nullptr)) {
  // The one-shots take the slots after the main voices.
  if (const auto* streamed = std::get_if<PianoSource::Streamed>(&source_.value);
      streamed && runtime_ && streamed->bank->aux()) {
    // The pool size is the first free stream slot: with 16 main voices the one-shots begin at slot
    // 16. start_stream_runtime sized the runtime for both together.
    aux_.emplace(*streamed->bank, *runtime_, pool_.size(), rate_);
  }
}

// Members go in reverse order: the one-shots and voices first, then the
// runtime, whose destruction joins the worker, then the bank.
StreamedPiano::~StreamedPiano() = default;

// ---- notes and pedal ------------------------------------------------------

void StreamedPiano::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  // A velocity that converts to byte 0 counts as a note-off. Otherwise the key tables are set even
  // if the pool chooses no voice, and striking a held key again restarts its hold time.
  key = clamp_key(key);
  const std::uint8_t vb = velocity_byte(velocity);
  if (vb == 0) {
    note_off(key);
    return;
  }
  held_[key] = true;
  velocity_[key] = vb;
  held_frames_[key] = 0;
  const auto chosen =
      pool_.start_note(key, std::nullopt, [&](PianoVoice& voice) { voice.start(key, cents, velocity); });
  // The started voice has new state, so a lane still holding its old note must be loaded again.
  if (chosen) voice_changed(*chosen);
}

void StreamedPiano::note_off(std::uint8_t key) noexcept {
  key = clamp_key(key);
  // A second note-off for the same key stops here, so its one-shots are not asked for twice.
  if (!held_[key]) return;
  // 1. Release and resonance one-shots, quieter the longer the key was held
  if (aux_) {
    // Read before step 2 clears the count: 24000 frames at 48 kHz are 0.5 seconds.
    const float held_seconds = static_cast<float>(held_frames_[key]) / rate_;
    aux_->on_note_off(key, std::min<std::uint8_t>(velocity_[key], 127), held_seconds, tone_.detune_cents);
  }
  // 2.
  held_[key] = false;
  held_frames_[key] = 0;
  // 3. Under the pedal the voices keep sounding until pedal-up.
  if (pedal_) return;
  // Only voices of this key are marked, so the lanes of the others need no reload.
  for (std::size_t i = 0; i < pool_.size(); ++i) {
    if (pool_.key(i) == key) voice_changed(i);
  }
  pool_.release_key(key);
}

// Repeated messages with the same pedal state do nothing, so the one-shots hear of real changes
// only. Pedal-up releases the keys no longer held down; keys still held keep their voices until
// their own note-off.
void StreamedPiano::set_sustain(bool down) noexcept {
  if (down == pedal_) return;
  pedal_ = down;
  if (aux_) aux_->on_pedal(down, tone_.detune_cents);
  if (down) return;
  voices_changed();
  for (std::uint8_t key = 0; key < 128; ++key) {
    if (!held_[key]) pool_.release_key(key);
  }
}

// Sets pedal_ directly and not through set_sustain, so no pedal one-shot is triggered. Voices are
// untouched; the callers deal with them.
void StreamedPiano::clear_keys() noexcept {
  held_.fill(false);
  velocity_.fill(0);
  held_frames_.fill(0);
  pedal_ = false;
}

// One-shots keep playing.
void StreamedPiano::all_notes_off() noexcept {
  clear_keys();
  voices_changed();
  pool_.release_all();
}

// Voices fade out instead of being cut, so the instrument may still sound for a while afterwards.
// The one-shots are told to stop as well, unlike in all_notes_off.
void StreamedPiano::all_sound_off() noexcept {
  clear_keys();
  voices_changed();
  pool_.clear_holds();
  for (PianoVoice& voice : pool_.voices()) voice.begin_fade();
  if (aux_) aux_->stop_all();
}

// Clears the voices at once, without the fade of all_sound_off. The gain jumps to its target so
// that the next note does not start inside an old ramp; a gain that is not finite leaves the
// smoother alone.
void StreamedPiano::reset() noexcept {
  clear_keys();
  voices_changed();
  pool_.clear();
  pool_.reset_voices();
  if (aux_) aux_->stop_all();
  if (std::isfinite(tone_.gain)) output_gain_.jump_to(tone_.gain);
}

// The sanitized tone is kept because later one-shots take their detune from it. It also reaches
// voices that already sound, which is why their lanes are marked, while the gain glides to its new
// value.
void StreamedPiano::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Piano)) return;
  tone_ = event.read<PianoTone>().sanitized();
  voices_changed();
  for (PianoVoice& voice : pool_.voices()) voice.apply_tone(tone_);
  output_gain_.set_target(tone_.gain);
}

// ---- rendering ------------------------------------------------------------

void StreamedPiano::render(std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  // 1. Hold times
  for (std::size_t key = 0; key < held_.size(); ++key) {
    // Counts the whole block up front, before the silent exit, so a held key ages even after its
    // sound has died away. Saturating keeps a very long hold from wrapping back to a short one.
    if (held_[key]) held_frames_[key] = saturating_add<std::uint64_t>(held_frames_[key], n);
  }
  // 2. Nothing sounds: only the gain moves on.
  if (is_silent()) {
    // The output is left as it was, but the gain ramp must still cover these n frames or it would
    // resume late at the next note.
    output_gain_.skip(n);
    return;
  }
  // 3. Chunks of the mix buffers, then the smoothed gain
  for (std::size_t done = 0; done < n;) {
    const std::size_t c = std::min(kPianoChunkFrames, n - done);
    std::fill_n(mix_left_.begin(), c, 0.0f);
    std::fill_n(mix_right_.begin(), c, 0.0f);
    // False means that nothing was mixed. The voices then render themselves and move past the
    // state kept in the lanes, so all of them are marked before that.
    if (!render_modal_lanes(c)) {
      voices_changed();
      render_voices(c);
    }
    if (aux_) aux_->render(mix_left_, mix_right_, c);
    add_under_gain(output_gain_, std::span<const float>(mix_left_).first(c),
                   std::span<const float>(mix_right_).first(c), left.subspan(done, c), right.subspan(done, c));
    done += c;
  }
}

// Collects neighbouring sampled voices into groups. A voice that is not sampled, or is fading,
// renders alone, and the group before it is flushed first so that the order of addition stays that
// of the pool. The flush after the loop takes the last partial group and does nothing when it is
// empty.
void StreamedPiano::render_voices(std::size_t frames) noexcept {
  std::array<PianoVoice*, kSampledGroup> group{};
  std::size_t count = 0;
  for (PianoVoice& voice : pool_.voices()) {
    if (!voice.active()) continue;
    if (!voice.sampled() || voice.fading()) {
      render_sampled_group(group.data(), count, frames);
      count = 0;
      voice.render(mix_left_, mix_right_, frames);
      continue;
    }
    group[count++] = &voice;
    if (count == kSampledGroup) {
      render_sampled_group(group.data(), count, frames);
      count = 0;
    }
  }
  render_sampled_group(group.data(), count, frames);
}

// Each voice adds into every frame after the ones before it, as when they
// render one after another; reads never touch the mix, so reading all the
// group's first runs before shaping changes no sum.
void StreamedPiano::render_sampled_group(PianoVoice* const* group, std::size_t count, std::size_t frames) noexcept {
  if (count == 0) return;
  // Run v in sampled_runs_ belongs to group[v] until finish_sampled has taken it; the next group
  // uses the same entries again.
  for (std::size_t v = 0; v < count; ++v) group[v]->prepare_sampled(sampled_runs_[v], frames);
  const auto full = [&](std::size_t from, std::size_t n) {
    if (from + n > count) return false;
    for (std::size_t v = from; v < from + n; ++v) {
      if (sampled_runs_[v].frames != frames) return false;
    }
    return true;
  };
  // Full runs are shaped side by side, eight or four in a row; the others
  // each by itself, in the group's order.
  std::size_t v = 0;
  // For example, with seven voices of which only voice 1 has a short run, 0 and 1 go alone, 2 to 5
  // together and 6 alone. Seven full runs give one set of four, then three alone.
  while (v < count) {
    std::size_t together = 0;
    if (shape_eight_ != nullptr && full(v, 8)) {
      together = 8;
    } else if (full(v, 4)) {
      together = 4;
    }
    if (together != 0) {
      SampledVoiceBase* voices[8];
      const SampledRun* runs[8];
      float gains[8];
      for (std::size_t i = 0; i < together; ++i) {
        voices[i] = &group[v + i]->sampled_voice();
        runs[i] = &sampled_runs_[v + i];
        gains[i] = group[v + i]->sampled_layer_gain();
      }
      if (together == 8) {
        SampledVoiceBase::shape_eight(shape_eight_, voices, runs, gains, frames, mix_left_.data(), mix_right_.data());
      } else {
        SampledVoiceBase::shape_four(voices, runs, gains, frames, mix_left_.data(), mix_right_.data());
      }
    }
    const std::size_t end = v + std::max<std::size_t>(together, 1);
    // Each voice is finished exactly once, shaped or not; the flag tells it whether its run is
    // already in the mix. This loop also moves v on to the next set.
    for (; v < end; ++v) group[v]->finish_sampled(sampled_runs_[v], together != 0, mix_left_, mix_right_, frames);
  }
}

// Returns how many voices and blocks are in use. The lanes loaded last time are reused if the
// sounding voices are still the same pool entries in the same order.
LaneLoad StreamedPiano::load_modal_lanes() noexcept {
  const std::span<PianoVoice> voices = pool_.voices();
  const std::size_t lanes = modal_lanes_->lanes;
  if (lanes_loaded_) {
    // 1. The same voices in the same lanes: only those that changed load.
    std::size_t n = 0;
    bool same = true;
    for (std::size_t v = 0; v < voices.size() && same; ++v) {
      if (!voices[v].active()) continue;
      same = n < lanes_used_.voices && modal_lane_voices_[n] == v;
      ++n;
    }
    // The count matters too. If lanes hold voices 0, 2 and 5 and voice 5 ends, 0 and 2 still match
    // but n is 2 instead of 3, so everything is loaded afresh.
    if (same && n == lanes_used_.voices) {
      for (std::size_t i = 0; i < n && lanes_changed_ != 0; ++i) {
        // One bit per pool index, which fits because start_piano_streaming allows at most 64
        // voices.
        const std::uint64_t bit = std::uint64_t{1} << modal_lane_voices_[i];
        if ((lanes_changed_ & bit) == 0) continue;
        lanes_changed_ &= ~bit;
        // Lane i of the whole load sits in block i / lanes: with 4 lanes, i = 9 is lane 1 of block
        // 2.
        ModalLaneBlock& block = modal_blocks_[i / lanes];
        voices[modal_lane_voices_[i]].load_lane(block, i % lanes);
        // The lane now holds freshly loaded state, so an end noted for its earlier content must
        // not stick.
        block.ended &= ~(1u << (i % lanes));
      }
      // Bits still set here belong to voices that hold no lane; they are loaded when they next
      // sound, because the set of voices then differs.
      lanes_changed_ = 0;
      return lanes_used_;
    }
  }
  // 2. Every sounding voice afresh, in pool order
  lanes_used_ = load_voices_into_lanes(
      voices, std::span<ModalLaneBlock>(modal_blocks_), std::span<std::uint8_t>(modal_lane_voices_), lanes,
      [](const PianoVoice& voice, ModalLaneBlock& block, std::size_t lane) { voice.load_lane(block, lane); },
      [](ModalLaneBlock& block, std::size_t filled) {
        block.voices = static_cast<std::uint32_t>(filled);
        block.ended = 0;
        // Parks up to the block's full width, not just the lanes this tier uses, so no unfilled
        // lane keeps an old voice.
        for (std::size_t lane = filled; lane < ModalLaneBlock::kLanes; ++lane) block.park(lane);
      });
  lanes_loaded_ = true;
  lanes_changed_ = 0;
  return lanes_used_;
}

// Returns false, with the mix untouched, when there are no lanes or a sounding voice does not fit
// them; the caller must then render the voices itself. One such voice sends the whole pool that
// way. The cast to ModalVoice relies on lanes existing only for the modal source.
bool StreamedPiano::render_modal_lanes(std::size_t frames) noexcept {
  if (!modal_lanes_) return false;
  for (const PianoVoice& voice : pool_.voices()) {
    if (voice.active() && !voice.as<ModalVoice>()->fits_lanes()) return false;
  }
  const std::size_t lanes = modal_lanes_->lanes;
  const std::span<PianoVoice> voices = pool_.voices();
  const std::span<ModalLaneBlock> blocks(modal_blocks_);
  const LaneLoad used = load_modal_lanes();
  // Still true: there is nothing to mix, and the caller has no reason to fall back.
  if (used.voices == 0) return true;
  // One output per block, the narrowest tier having 4 lanes.
  std::array<LaneOutput, kMaxPoolVoices / 4> outs_left{}, outs_right{};
  TAMBRELO_INVARIANT(used.blocks <= outs_left.size(), "modal lane blocks of at least 4 lanes");
  for (std::size_t done = 0; done < frames; done += ModalLaneBlock::kFrames) {
    const std::size_t piece = std::min(ModalLaneBlock::kFrames, frames - done);
    modal_lanes_->render(modal_blocks_.data(), used.blocks, piece);
    for (std::size_t b = 0; b < used.blocks; ++b) {
      const ModalLaneBlock& block = modal_blocks_[b];
      // These refer to the block's own output, which the next piece overwrites, so each piece is
      // added to the mix before the next is rendered. The voice count keeps parked lanes out of
      // the sum.
      outs_left[b] = {block.out_left, block.voices};
      outs_right[b] = {block.out_right, block.voices};
    }
    add_lanes_in_order(tier_, std::span<float>(mix_left_).subspan(done, piece),
                       std::span<const LaneOutput>(outs_left.data(), used.blocks));
    add_lanes_in_order(tier_, std::span<float>(mix_right_).subspan(done, piece),
                       std::span<const LaneOutput>(outs_right.data(), used.blocks));
  }
  // Until this point only the lanes hold the advanced state. Writing it back once per chunk lets
  // events and the other render path find the voices up to date.
  store_voices_from_lanes(voices, std::span<const ModalLaneBlock>(blocks),
                          std::span<const std::uint8_t>(modal_lane_voices_), lanes, used);
  return true;
}

bool StreamedPiano::is_silent() const noexcept { return !pool_.any_active() && (!aux_ || aux_->active_count() == 0); }

std::uint64_t StreamedPiano::active_voice_count() const noexcept {
  return pool_.active_count() + (aux_ ? aux_->active_count() : 0);
}

bool StreamedPiano::is_key_sounding(std::uint8_t key) const noexcept { return pool_.is_key_sounding(clamp_key(key)); }

// ---- construction ---------------------------------------------------------

namespace {

// Also the width of the lanes_changed_ mask, so a larger pool would need a wider mask.
constexpr std::uint64_t kMaxPianoVoices = 64;

// Calls build once per voice with indices rising from 0; the streamed source uses the index as its
// stream slot.
template <class Build>
std::vector<PianoVoice> voices_of(std::uint64_t count, float rate, Build&& build) {
  std::vector<PianoVoice> voices;
  voices.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) voices.emplace_back(rate, build(i));
  return voices;
}

}  // namespace

// Bad sources come back as errors, but the voice count is clamped: 0 becomes 1 and 200 becomes 64.
tl::expected<std::unique_ptr<StreamedPiano>, PcmError> start_piano_streaming(
    float rate, std::uint64_t voices, const PianoSource& source, const PianoTone& tone,
    std::shared_ptr<const DecodeBackend> backend) {
  // 1.-3. Rate, tone, main voices
  rate = piano_voice_rate(rate);
  const PianoTone sanitized = tone.sanitized();
  const std::uint64_t main_voices = std::clamp<std::uint64_t>(voices, 1, kMaxPianoVoices);

  std::vector<PianoVoice> pool;
  std::optional<PianoStreamRuntime> runtime;
  switch (source.kind()) {
    case 0: pool = voices_of(main_voices, rate, [&](std::uint64_t) { return ModalVoice(rate, sanitized); }); break;
    case 1: {
      const auto& resident = std::get<PianoSource::Resident>(source.value);
      if (auto checked = check_resident_source(resident); !checked) return tl::unexpected(checked.error());
      pool = voices_of(main_voices, rate, [&](std::uint64_t) { return ResidentVoice(resident, rate, sanitized); });
      break;
    }
    default: {
      // 4. The streamed source starts its runtime: one slot per main and
      // one-shot voice, and the worker.
      const auto& streamed = std::get<PianoSource::Streamed>(source.value);
      if (!streamed.bank) return tl::unexpected(PcmError::invalid_input("streamed piano source has no bank"));
      auto started = start_stream_runtime(*streamed.bank, main_voices, std::move(backend));
      if (!started) return tl::unexpected(started.error());
      // The runtime must be in place before the voices, which take their endpoints from it. Each
      // endpoint shares ownership of the stream state, so moving the runtime into the instrument
      // later leaves them valid.
      runtime.emplace(std::move(*started));
      pool = voices_of(main_voices, rate, [&](std::uint64_t i) {
        return StreamedVoice(*streamed.bank, runtime->endpoint(static_cast<std::uint8_t>(i)), rate, sanitized);
      });
      break;
    }
  }
  // 5., 6. The pool (same-key reuse only for the modal piano) and the instrument
  const bool no_same_key_reuse = source.kind() != 0;
  return std::unique_ptr<StreamedPiano>(
      new StreamedPiano(source, std::move(pool), no_same_key_reuse, rate, sanitized, std::move(runtime)));
}

// For callers that have validated the source already: an error, even a worker thread that could
// not be started, stops the program here instead of being returned.
std::unique_ptr<Instrument> build_piano_instrument(float rate, std::uint64_t voices, const PianoSource& source,
                                                   const PianoTone& tone) {
  auto piano = start_piano_streaming(rate, voices, source, tone);
  if (!piano) stop_program_fmt("validated piano bank and streaming runtime: {}", debug(piano.error()));
  return std::move(*piano);
}

}  // namespace tambrelo
