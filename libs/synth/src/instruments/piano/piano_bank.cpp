/*
 * Checks and freezes the data a streamed piano plays from. AuxBank::build comes first when there
 * are auxiliary samples, and its result goes into PianoBank::build, which adds the checks that
 * need the asset list and the voice limit. Both correct layer values in place, then derive tables
 * indexed by key * 128 + velocity, so that a note finds its layers without a search. The first
 * check that fails decides the error, and a bank is filled only after all of them have passed. The
 * finished lists are held as shared const data.
 */
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

constexpr std::uint64_t kMinTailRingFrames = 256;
constexpr std::uint64_t kMaxTailRingFrames = 262144;
constexpr std::uint64_t kMinCommandCapacity = 2;
constexpr std::uint64_t kMaxCommandCapacity = 4096;
constexpr std::uint64_t kMaxResidentCeiling = 2147483648;
constexpr std::uint64_t kMaxAuxVoices = 64;
// Table cells store layer indexes as std::uint16_t, so with this limit the highest index, 65534,
// still fits.
constexpr std::uint64_t kMaxAuxLayers = 65535;
// Bytes charged for each tail-ring frame and each command by ResidentBudget::compute.
constexpr std::uint64_t kTailFrameBytes = 16;
constexpr std::uint64_t kCommandBytes = 8;

tl::unexpected<PcmError> invalid(std::string message) {
  return tl::unexpected(PcmError::invalid_input(std::move(message)));
}

// Each bound at most 127, swapped when the range is upside down.
void sanitize_range(std::uint8_t& low, std::uint8_t& high) {
  // Capping comes before the swap, so 130..100 becomes 127..100 and then 100..127. The table
  // builders use these bounds as indexes and rely on low <= high.
  low = std::min<std::uint8_t>(low, 127);
  high = std::min<std::uint8_t>(high, 127);
  if (high < low) std::swap(low, high);
}

// Odd values are corrected silently, not refused. The asset index is left alone, because
// PianoBank::build reports a bad one as an error.
void sanitize_layer(PianoLayer& l) {
  l.tune = sanitize(l.tune, 0.0f, -100.0f, 100.0f);
  l.gain = sanitize(l.gain, 1.0f, 0.0f, 4.0f);
  l.amp_veltrack = sanitize(l.amp_veltrack, 100.0f, -100.0f, 100.0f);
  l.root_key = std::min<std::uint8_t>(l.root_key, 127);
  sanitize_range(l.key_low, l.key_high);
  sanitize_range(l.velocity_low, l.velocity_high);
}

// Keeping rt_decay at or above zero means a longer hold can lower a release level but not raise
// it.
void sanitize_layer(AuxLayer& l) {
  l.tune = sanitize(l.tune, 0.0f, -100.0f, 100.0f);
  l.pitch_keytrack = sanitize(l.pitch_keytrack, 100.0f, -1200.0f, 1200.0f);
  l.volume_db = sanitize(l.volume_db, 0.0f, -144.0f, 6.0f);
  l.amp_veltrack = sanitize(l.amp_veltrack, 100.0f, -100.0f, 100.0f);
  l.rt_decay = sanitize(l.rt_decay, 0.0f, 0.0f, 200.0f);
  l.root_key = std::min<std::uint8_t>(l.root_key, 127);
  sanitize_range(l.key_low, l.key_high);
  sanitize_range(l.velocity_low, l.velocity_high);
}

void sanitize_pedal(PedalSample& p) { p.volume_db = sanitize(p.volume_db, 0.0f, -144.0f, 6.0f); }

// The voice count of one category against its layer list.
tl::expected<void, PcmError> check_aux_category(std::string_view name, bool empty, std::uint64_t voices) {
  // Voices and samples have to come together: an empty category must ask for none, a filled one
  // for 1 to 64. A runtime pool is therefore empty exactly when its category is.
  if (empty && voices != 0)
    return invalid(fmt::format("{} auxiliary voices must be zero when its bank is empty", name));
  if (!empty && (voices < 1 || voices > kMaxAuxVoices)) {
    return invalid(fmt::format("{} auxiliary voice count must be 1..={}", name, kMaxAuxVoices));
  }
  return {};
}

// Every layer covering (k, v), in layer order; more than eight in one cell
// fails, naming the first such cell in key-then-velocity order.
tl::expected<std::shared_ptr<const AuxTable>, PcmError> build_aux_table(const std::vector<AuxLayer>& layers) {
  auto table = std::make_shared<AuxTable>();
  // Kept apart from the cell's own eight-bit count, because up to 65535 layers may cover one cell
  // before the limit is tested.
  std::vector<std::uint32_t> counts(kRoutingCells, 0);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const AuxLayer& l = layers[i];
    for (unsigned k = l.key_low; k <= l.key_high; ++k) {
      for (unsigned v = l.velocity_low; v <= l.velocity_high; ++v) {
        const std::size_t cell = k * 128 + v;
        // Layers past the eighth are counted but not stored, which keeps the write inside the cell
        // and still lets the check below see the excess.
        if (counts[cell] < kAuxCellLayers) (*table)[cell].layers[counts[cell]] = static_cast<std::uint16_t>(i);
        ++counts[cell];
      }
    }
  }
  for (std::size_t cell = 0; cell < kRoutingCells; ++cell) {
    // The cell number splits back into its parts for the message: 7780 is pitch 60, velocity 100.
    if (counts[cell] > kAuxCellLayers) {
      return invalid(fmt::format("more than {} auxiliary layers overlap at pitch {}/velocity {}", kAuxCellLayers,
                                 cell / 128, cell % 128));
    }
    (*table)[cell].count = static_cast<std::uint8_t>(counts[cell]);
  }
  return std::shared_ptr<const AuxTable>(std::move(table));
}

// Distance of x outside low..high.
constexpr std::uint32_t outside(unsigned x, unsigned low, unsigned high) {
  // For the range 50..60, 45 gives 5, 55 gives 0 and 63 gives 3. Testing the side first keeps the
  // unsigned subtraction from wrapping.
  return x < low ? low - x : (x > high ? x - high : 0);
}

// For every (key, velocity) the layer with the lowest score; a later layer
// replaces the choice only when strictly lower, so ties keep the first.
// The score splits into a key part and a velocity part, so each layer costs
// one pass over the cells that the compiler can vectorise.
std::shared_ptr<const std::array<std::uint16_t, kRoutingCells>> build_routing(const std::vector<PianoLayer>& layers) {
  auto routing = std::make_shared<std::array<std::uint16_t, kRoutingCells>>();
  // The highest possible score is 128282827, far below this start value, so the first layer claims
  // every cell and no cell is left without a layer.
  std::vector<std::uint32_t> best(kRoutingCells, std::numeric_limits<std::uint32_t>::max());
  std::array<std::uint32_t, 128> key_part{};
  std::array<std::uint32_t, 128> velocity_part{};
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const PianoLayer& l = layers[i];
    // Rounds down: the range 0..63 has its middle at 31.
    const unsigned middle = (l.velocity_low + l.velocity_high) / 2u;
    for (unsigned x = 0; x < 128; ++x) {
      const unsigned root_distance = x > l.root_key ? x - l.root_key : l.root_key - x;
      // The key range weighs most per step, then the velocity range, the root distance and the
      // velocity middle. A layer with keys 58..62, root 60 and velocities 0..63 scores 2000400 +
      // 70039 = 2070439 at key 64, velocity 70. The weights add up, so a large velocity miss can
      // outweigh a single key step.
      key_part[x] = 1000000u * outside(x, l.key_low, l.key_high) + 100u * root_distance;
      const unsigned centre_distance = x > middle ? x - middle : middle - x;
      velocity_part[x] = 10000u * outside(x, l.velocity_low, l.velocity_high) + centre_distance;
    }
    const auto index = static_cast<std::uint16_t>(i);
    for (std::size_t k = 0; k < 128; ++k) {
      std::uint32_t* row = best.data() + k * 128;
      std::uint16_t* out = routing->data() + k * 128;
      for (std::size_t v = 0; v < 128; ++v) {
        const std::uint32_t score = key_part[k] + velocity_part[v];
        // Both arrays are written on every pass, with the old value when the score is no better,
        // so the inner loop needs no branch.
        const bool better = score < row[v];
        row[v] = better ? score : row[v];
        out[v] = better ? index : out[v];
      }
    }
  }
  return routing;
}

// The first entry, in list order, whose asset index is not below the count.
template <class Entry>
std::optional<std::size_t> first_missing_asset(const std::vector<Entry>& list, std::size_t asset_count) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Returns the position, not just a yes or no, so that the caller can name the entry in its
    // error.
    if (list[i].asset >= asset_count) return i;
  }
  return std::nullopt;
}

// 1 below 2, else the next power of two; none when it does not fit.
std::optional<std::uint64_t> ring_capacity(std::uint64_t requested) {
  if (requested < 2) return 1;
  // 2^63 is the largest power of two in 64 bits, and std::bit_ceil is undefined when its result
  // does not fit. A request for 1000 gives 1024, and 1024 stays as it is.
  if (requested > (std::uint64_t{1} << 63)) return std::nullopt;
  return std::bit_ceil(requested);
}

}  // namespace

// Reports the first limit that is broken. PianoBank::build calls it before anything else, so the
// later steps work with bounded settings.
tl::expected<void, PcmError> StreamedPianoConfig::validate() const {
  if (max_voices < 1 || max_voices > kMaxStreamedVoices) {
    return invalid(fmt::format("streamed piano max_voices must be 1..={}", kMaxStreamedVoices));
  }
  if (decoder_workers != 1) return invalid("streamed piano phase-one decoder_workers must be exactly 1");
  if (tail_ring_frames_per_voice < kMinTailRingFrames || tail_ring_frames_per_voice > kMaxTailRingFrames) {
    return invalid(fmt::format("streamed piano tail_ring_frames_per_voice must be {}..={}", kMinTailRingFrames,
                               kMaxTailRingFrames));
  }
  if (command_capacity < kMinCommandCapacity || command_capacity > kMaxCommandCapacity) {
    return invalid(
        fmt::format("streamed piano command_capacity must be {}..={}", kMinCommandCapacity, kMaxCommandCapacity));
  }
  if (max_resident_bytes < 1 || max_resident_bytes > kMaxResidentCeiling) {
    return invalid(fmt::format("streamed piano max_resident_bytes must be 1..={}", kMaxResidentCeiling));
  }
  return {};
}

AuxLayer::AuxLayer(std::uint64_t asset_index, std::uint8_t root)
    : asset(asset_index), root_key(std::min<std::uint8_t>(root, 127)) {}

// Takes the lists by value and corrects its own copies, so the order is fixed: counts, then value
// correction, then tables, then the move into shared storage.
tl::expected<AuxBank, PcmError> AuxBank::build(std::vector<AuxLayer> release, std::vector<AuxLayer> resonance,
                                               std::vector<PedalSample> pedal_down, std::vector<PedalSample> pedal_up,
                                               AuxVoices voices) {
  if (auto ok = check_aux_category("release", release.empty(), voices.release); !ok) return tl::unexpected(ok.error());
  if (auto ok = check_aux_category("resonance", resonance.empty(), voices.resonance); !ok) {
    return tl::unexpected(ok.error());
  }
  // Both pedal lists share one voice count, so it must be zero only when both are empty.
  if (auto ok = check_aux_category("pedal", pedal_down.empty() && pedal_up.empty(), voices.pedal); !ok) {
    return tl::unexpected(ok.error());
  }
  // Each count is at most 64 by now, so the sum cannot wrap. Counts of 30, 30 and 10 pass one by
  // one but fail here.
  if (voices.release + voices.resonance + voices.pedal > kMaxAuxVoices) {
    return invalid(fmt::format("total auxiliary voice count exceeds {}", kMaxAuxVoices));
  }
  if (release.size() > kMaxAuxLayers || resonance.size() > kMaxAuxLayers) {
    return invalid("an auxiliary category exceeds 65535 layers");
  }

  // Must run before the tables are built: an upside-down range would cover no cell, and a bound
  // above 127 would index outside the table.
  for (AuxLayer& l : release) sanitize_layer(l);
  for (AuxLayer& l : resonance) sanitize_layer(l);
  for (PedalSample& p : pedal_down) sanitize_pedal(p);
  for (PedalSample& p : pedal_up) sanitize_pedal(p);

  auto release_table = build_aux_table(release);
  if (!release_table) return tl::unexpected(release_table.error());
  auto resonance_table = build_aux_table(resonance);
  if (!resonance_table) return tl::unexpected(resonance_table.error());

  // Nothing can fail from here on, so a partly filled bank is never returned.
  AuxBank bank;
  bank.release_ = std::make_shared<const std::vector<AuxLayer>>(std::move(release));
  bank.resonance_ = std::make_shared<const std::vector<AuxLayer>>(std::move(resonance));
  bank.pedal_down_ = std::make_shared<const std::vector<PedalSample>>(std::move(pedal_down));
  bank.pedal_up_ = std::make_shared<const std::vector<PedalSample>>(std::move(pedal_up));
  bank.release_table_ = std::move(*release_table);
  bank.resonance_table_ = std::move(*resonance_table);
  bank.voices_ = voices;
  return bank;
}

// Only adds up the memory and reports arithmetic overflow; comparing the total with the ceiling is
// left to PianoBank::build.
tl::expected<ResidentBudget, PcmError> ResidentBudget::compute(const std::vector<PianoAsset>& assets,
                                                               const StreamedPianoConfig& config) {
  ResidentBudget budget;
  for (const PianoAsset& asset : assets) {
    const std::uint64_t frames = asset.prefix ? asset.prefix->frames() : 0;
    // Eight bytes per prefix frame, so 9600 frames cost 76800 bytes.
    const std::uint64_t bytes = saturating_mul(frames, std::uint64_t{8});
    if (__builtin_add_overflow(budget.prefix_bytes, bytes, &budget.prefix_bytes)) {
      return invalid("streamed piano attack-prefix memory overflow");
    }
  }

  // The budget counts max_voices rings, not the number a runtime builds.
  const auto ring = ring_capacity(config.tail_ring_frames_per_voice);
  std::uint64_t ring_frames = 0;
  // The 2^60 limit keeps the multiplication by 16 below within 64 bits.
  if (!ring || __builtin_mul_overflow(*ring, config.max_voices, &ring_frames) ||
      ring_frames >= (std::uint64_t{1} << 60)) {
    return invalid("streamed piano tail-ring memory overflow");
  }
  // Rings are charged at their rounded size: 5000 frames become 8192, and with 32 voices that
  // makes 262144 frames or 4194304 bytes.
  budget.tail_ring_bytes = ring_frames * kTailFrameBytes;

  // Charged once for the whole bank, not per voice. A capacity of 100 rounds up to 128 entries, or
  // 1024 bytes.
  const auto commands = ring_capacity(config.command_capacity);
  if (!commands || __builtin_mul_overflow(*commands, kCommandBytes, &budget.command_ring_bytes)) {
    return invalid("streamed piano command-ring memory overflow");
  }

  if (__builtin_add_overflow(budget.tail_ring_bytes, budget.prefix_bytes, &budget.total_bytes) ||
      __builtin_add_overflow(budget.total_bytes, budget.command_ring_bytes, &budget.total_bytes)) {
    return invalid("streamed piano total memory overflow");
  }
  return budget;
}

tl::expected<PianoBank, PcmError> PianoBank::build(std::vector<PianoAsset> assets, std::vector<PianoLayer> layers,
                                                   std::optional<AuxBank> aux, StreamedPianoConfig config) {
  // 1. Limits.
  if (auto ok = config.validate(); !ok) return tl::unexpected(ok.error());

  // 2-3. Assets and their prefixes.
  if (assets.empty()) return invalid("streamed piano bank must contain at least one asset");
  if (assets.size() > kMaxPianoAssets) {
    return invalid(fmt::format("streamed piano bank has {} assets; maximum is {}", assets.size(), kMaxPianoAssets));
  }
  for (std::size_t i = 0; i < assets.size(); ++i) {
    // A null prefix is treated as a broken precondition of the caller, while a prefix that is too
    // short is reported as an input error.
    TAMBRELO_INVARIANT(assets[i].prefix != nullptr, "piano asset carries its decoded attack prefix");
    const std::uint32_t rate = assets[i].metadata.sample_rate;
    // The minimum is a time, so the frame count depends on the sample rate of each asset.
    const std::uint64_t required = attack_frames_at(rate);
    if (assets[i].prefix->frames() < required) {
      return invalid(fmt::format(
          "streamed piano asset {} attack prefix has {} frames; at {} Hz at least {} frames ({} ms) are required", i,
          assets[i].prefix->frames(), rate, required, kAttackPrefixMs));
    }
  }

  // 4-5. Layers.
  if (layers.empty()) return invalid("streamed piano bank must contain at least one layer");
  if (layers.size() > kMaxPianoLayers) {
    return invalid(fmt::format("streamed piano bank has {} layers; maximum is {}", layers.size(), kMaxPianoLayers));
  }
  // Comes before the sort, which compares the corrected ranges and root keys.
  for (PianoLayer& l : layers) sanitize_layer(l);
  // Checked before sorting, so the index in the message is the position in the caller's list.
  if (auto i = first_missing_asset(layers, assets.size())) {
    return invalid(fmt::format("streamed piano layer {} references missing asset {}", *i, layers[*i].asset));
  }

  // 6. The auxiliary bank: room for one main voice, and existing assets.
  if (aux) {
    const std::uint64_t total = aux->total_voices();
    // Equality fails too: with max_voices 32, 31 auxiliary voices leave one for the main notes and
    // 32 leave none.
    if (total >= config.max_voices) {
      return invalid(fmt::format("{} auxiliary voices leave no room under max_voices={}", total, config.max_voices));
    }
    const std::pair<std::string_view, const std::vector<AuxLayer>*> categories[] = {{"release", &aux->release()},
                                                                                    {"resonance", &aux->resonance()}};
    // AuxBank::build never sees the asset list, so its references can be checked only here.
    for (const auto& [name, list] : categories) {
      if (auto i = first_missing_asset(*list, assets.size())) {
        return invalid(fmt::format("{} auxiliary layer {} references missing asset {}", name, *i, (*list)[*i].asset));
      }
    }
    const std::pair<std::string_view, const std::vector<PedalSample>*> pedals[] = {{"down", &aux->pedal_down()},
                                                                                   {"up", &aux->pedal_up()}};
    for (const auto& [name, list] : pedals) {
      if (auto i = first_missing_asset(*list, assets.size())) {
        return invalid(fmt::format("pedal-{} sample {} references missing asset {}", name, *i, (*list)[*i].asset));
      }
    }
  }

  // 7-8. Routing order and table.
  std::stable_sort(layers.begin(), layers.end(), [](const PianoLayer& a, const PianoLayer& b) {
    return std::tie(a.key_low, a.key_high, a.velocity_low, a.velocity_high, a.root_key, a.asset) <
           std::tie(b.key_low, b.key_high, b.velocity_low, b.velocity_high, b.root_key, b.asset);
  });
  // Stores positions in the sorted list, so the layers must not be reordered after this.
  auto routing = build_routing(layers);

  // 9. Resident memory.
  auto budget = ResidentBudget::compute(assets, config);
  if (!budget) return tl::unexpected(budget.error());
  // A total equal to the ceiling is accepted.
  if (budget->total_bytes > config.max_resident_bytes) {
    return invalid(fmt::format("streamed piano requires {} resident bytes but the configured ceiling is {}",
                               budget->total_bytes, config.max_resident_bytes));
  }

  // 10. Freeze.
  PianoBank bank;
  bank.assets_ = std::make_shared<const std::vector<PianoAsset>>(std::move(assets));
  bank.layers_ = std::make_shared<const std::vector<PianoLayer>>(std::move(layers));
  bank.routing_ = std::move(routing);
  // Unlike the lists around it, this object stays writable, so that counters can change while the
  // bank itself is frozen.
  bank.stats_ = std::make_shared<PianoStreamStats>();
  bank.aux_ = std::move(aux);
  bank.config_ = config;
  bank.budget_ = *budget;
  return bank;
}

}  // namespace tambrelo
