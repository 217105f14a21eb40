/*
 * Builds a playable piano bank from verified files in three stages: decode the opening of each
 * sample, turn the program's regions into layers, then hand both to the bank builders. Layers
 * refer to assets by number, so index_of, filled while the assets are collected, ties the first
 * two stages together. EarlyPrefixes can do part of the decoding while files are still being
 * verified; assembly then takes those results by sample position and decodes the rest itself.
 * Errors travel as values, and the first one in sample or region order ends the build.
 */
#include "audio/bank/streamed_bank.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "audio/bank/in_order_work.hpp"
#include "audio/bank/region_opcodes.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"

namespace tambrelo {

namespace {

// Far smaller than the gap between neighbouring floats near 100, which is about 7.6e-6, so in
// effect only a value that parses to exactly 100 passes.
constexpr float kKeytrackTolerance = 1.1920929e-7f;  // 2^-23

// The pinned counts, so that the lists do not grow for the pinned bank.
constexpr std::size_t kSustainLayers = 480;
constexpr std::size_t kReleaseLayers = 88;
constexpr std::size_t kResonanceLayers = 69;
// Unlike the counts above, which only size the lists, this one is also a rule: build_banks refuses
// a bank with any other number of down or up samples.
constexpr std::size_t kPedalLayersEach = 2;

// The rate of every file that verification admits.
constexpr std::uint32_t kPinnedPrefixRate = 48000;

tl::unexpected<PcmError> invalid(std::string message) {
  return tl::unexpected(PcmError::invalid_input(std::move(message)));
}

// Step 7 of a prefix: what the asset declares and what was decoded agree.
tl::expected<void, PcmError> check_prefix(const std::filesystem::path& path, const AssetMetadata& metadata,
                                          const AttackPrefixStore& prefix) {
  if (path.empty()) return invalid("streamed piano asset path is empty");
  if (auto checked = check_streamed_asset(metadata); !checked) return checked;
  if (prefix.sample_rate() != metadata.sample_rate) {
    return invalid(fmt::format("attack prefix rate {} does not match asset metadata rate {}", prefix.sample_rate(),
                               metadata.sample_rate));
  }
  // A prefix as long as the whole asset is accepted; only one that is longer contradicts the
  // declared length.
  if (prefix.frames() > metadata.total_frames) {
    return invalid(fmt::format("attack prefix has {} frames but asset metadata declares {} total frames",
                               prefix.frames(), metadata.total_frames));
  }
  return {};
}

// Steps 3-4 of a sample: 250 ms and one guard frame, in frames and in bytes.
struct PrefixLimits {
  std::uint64_t prefix_frames = 0, frame_limit = 0, byte_limit = 0;
};

// At 48000 Hz, 250 ms is 12000 frames, so the frame limit is 12001 and the byte limit 96008, at
// eight bytes a frame for two float channels.
Result<PrefixLimits> prefix_limits(const std::string& sample, std::uint32_t rate) {
  PrefixLimits limits;
  auto prefix_frames = attack_prefix_frames(rate);
  if (!prefix_frames) {
    return fail(fmt::format("invalid attack-prefix rate for {}: {}", sample, display(prefix_frames.error())));
  }
  limits.prefix_frames = *prefix_frames;
  if (__builtin_add_overflow(limits.prefix_frames, std::uint64_t{1}, &limits.frame_limit)) {
    return fail("attack-prefix frame count overflow");
  }
  if (__builtin_mul_overflow(limits.frame_limit, std::uint64_t{8}, &limits.byte_limit)) {
    return fail("attack-prefix byte count overflow");
  }
  return limits;
}

// Steps 6-7: decode, then hold what came back to what was declared.
EarlyPrefixes::Prefix decode_checked_prefix(const std::string& sample, const std::filesystem::path& path,
                                            const AssetMetadata& metadata, const PrefixLimits& limits,
                                            const std::optional<PrefixPlanes>& planes, const DecodeBackend& backend) {
  // With planes the samples go into the shared block; the other overload is used when no fitting
  // room was set aside.
  auto prefix = planes ? decode_attack_prefix(path, metadata, limits.prefix_frames, limits.frame_limit,
                                              limits.byte_limit, *planes, backend)
                       : decode_attack_prefix(path, metadata, limits.prefix_frames, limits.frame_limit,
                                              limits.byte_limit, backend);
  if (!prefix) return fail(fmt::format("cannot decode bounded prefix for {}: {}", sample, display(prefix.error())));
  if (auto checked = check_prefix(path, metadata, **prefix); !checked) {
    return fail(fmt::format("cannot prepare streamed asset {}: {}", sample, display(checked.error())));
  }
  return std::move(*prefix);
}

// The two channels of a prefix of `frame_limit` frames at `offset` in the
// block, when the block has that room there.
std::optional<PrefixPlanes> prefix_planes(const std::shared_ptr<PrefixBlock>& block, std::uint64_t offset,
                                          std::uint64_t room, std::uint64_t frame_limit) {
  // The room must be exactly two channels long, not merely long enough. A 44100 Hz file needs 2 *
  // 11026 = 22052 floats, so it does not fit a slot of 24002 made for 48000 Hz and gets no planes.
  if (!block || room != 2 * frame_limit) return std::nullopt;
  const std::span<float> planes = block->samples().subspan(offset, room);
  return PrefixPlanes{block, planes.first(frame_limit), planes.last(frame_limit)};
}

Result<PianoLayer> build_sustain_layer(const RegionDescriptor& region, std::uint64_t asset_index) {
  TAMBRELO_INVARIANT(region.key_range.has_value(), "sustain key range was validated");
  // The wide range only separates malformed text from a valid setting that is unsupported; the
  // test below then accepts 100 alone, because a sustain layer is given no keytrack value.
  auto keytrack = read_float_opcode(region, "pitch_keytrack", 100.0f, -1200.0f, 1200.0f);
  if (!keytrack) return tl::unexpected(std::move(keytrack.error()));
  if (!(std::fabs(*keytrack - 100.0f) <= kKeytrackTolerance)) {
    return fail(fmt::format("sustain region {} requires unsupported pitch_keytrack={}", region.index,
                            shortest_decimal(*keytrack)));
  }
  auto tune = read_float_opcode(region, "tune", 0.0f, -100.0f, 100.0f);
  if (!tune) return tl::unexpected(std::move(tune.error()));
  auto volume = read_float_opcode(region, "volume", 0.0f, -144.0f, 6.0f);
  if (!volume) return tl::unexpected(std::move(volume.error()));
  auto veltrack = read_float_opcode(region, "amp_veltrack", 100.0f, -100.0f, 100.0f);
  if (!veltrack) return tl::unexpected(std::move(veltrack.error()));

  PianoLayer layer;
  layer.asset = asset_index;
  layer.tune = *tune;
  // Decibels become a linear factor here: 0 gives 1, -6 gives about 0.5 and the upper bound of 6
  // gives about 2.
  layer.gain = std::pow(10.0f, *volume / 20.0f);
  layer.amp_veltrack = *veltrack;
  layer.root_key = region.key_range->root;
  layer.key_low = region.key_range->low;
  layer.key_high = region.key_range->high;
  layer.velocity_low = region.velocity.low;
  layer.velocity_high = region.velocity.high;
  return layer;
}

}  // namespace

// Differs from a sustain layer in two ways: volume stays in decibels, and pitch_keytrack is
// stored, so its whole range is allowed.
Result<AuxLayer> build_aux_layer(const RegionDescriptor& region, std::uint64_t asset_index) {
  TAMBRELO_INVARIANT(region.key_range.has_value(), "auxiliary key range was validated");
  AuxLayer layer(asset_index, region.key_range->root);
  layer.key_low = region.key_range->low;
  layer.key_high = region.key_range->high;
  layer.velocity_low = region.velocity.low;
  layer.velocity_high = region.velocity.high;

  struct Read {
    std::string_view name;
    float fallback, min, max;
    float* into;
  };
  // The order of the rows decides which error is reported when several opcodes are bad. The
  // pointers lead into the local layer, so the table must not be used after it is returned.
  const Read reads[] = {
      {"tune", 0.0f, -100.0f, 100.0f, &layer.tune},
      {"pitch_keytrack", 100.0f, -1200.0f, 1200.0f, &layer.pitch_keytrack},
      {"volume", 0.0f, -144.0f, 6.0f, &layer.volume_db},
      {"amp_veltrack", 100.0f, -100.0f, 100.0f, &layer.amp_veltrack},
      {"rt_decay", 0.0f, 0.0f, 200.0f, &layer.rt_decay},
  };
  for (const Read& read : reads) {
    auto value = read_float_opcode(region, read.name, read.fallback, read.min, read.max);
    if (!value) return tl::unexpected(std::move(value.error()));
    *read.into = *value;
  }
  return layer;
}

EarlyPrefixes::EarlyPrefixes(std::filesystem::path audio_root, const DefaultProgramRegions& program,
                             std::shared_ptr<const DecodeBackend> backend)
    : audio_root_(std::move(audio_root)), backend_(std::move(backend)), decoded_(program.samples.size()) {
  // The samples come from an ordered set, so this list is sorted as well. decode depends on that
  // for its binary search, and a position here is the same index that assembly passes to take.
  samples_.reserve(program.samples.size());
  for (const std::string& sample : program.samples) samples_.emplace_back(sample);
  // Room for every sample at the pinned rate, the only one verification
  // lets through; untouched room costs no memory.
  const std::uint64_t frame_limit = attack_frames_at(kPinnedPrefixRate) + 1;
  // Each sample gets an equal slot of 2 * 12001 = 24002 floats, so slot i starts at i * 24002 and
  // needs no offset table.
  block_ = PrefixBlock::reserve(2 * frame_limit * samples_.size());
}

EarlyPrefixes::~EarlyPrefixes() = default;

FileVerified EarlyPrefixes::on_verified() {
  // The callback holds a bare this pointer, so the object must stay alive and in place for as long
  // as verification may call it.
  return [this](const FileDescriptor& file) { decode(file); };
}

// Handles one verified file; files outside the default program are ignored. A sample has its own
// entry in decoded_ and its own slot in the block, so decodes of different samples write to
// separate places.
void EarlyPrefixes::decode(const FileDescriptor& file) {
  const auto found = std::lower_bound(samples_.begin(), samples_.end(), std::string_view(file.path));
  if (found == samples_.end() || *found != file.path) return;
  const auto i = static_cast<std::size_t>(found - samples_.begin());
  // A rate that step 3 would refuse is left to assembly, which reports it.
  auto limits = prefix_limits(file.path, file.sample_rate);
  if (!limits) return;
  const AssetMetadata metadata{file.frames, file.sample_rate, file.channels};
  // Must equal the slot size used in the constructor, or neighbouring samples would overlap.
  const std::uint64_t room = 2 * (attack_frames_at(kPinnedPrefixRate) + 1);
  // A failed decode is stored too, as an error, and is reported only when assembly reaches this
  // sample.
  decoded_[i] = decode_checked_prefix(file.path, audio_root_ / file.path, metadata, *limits,
                                      prefix_planes(block_, i * room, room, limits->frame_limit), *backend_);
}

// Hands over a result at most once. Nothing is returned when the root differs, the index is out of
// range or no decode was stored, and the caller then decodes the sample itself.
std::optional<EarlyPrefixes::Prefix> EarlyPrefixes::take(const std::filesystem::path& audio_root, std::size_t index) {
  if (audio_root != audio_root_ || index >= decoded_.size() || !decoded_[index]) return std::nullopt;
  std::optional<Prefix> taken = std::move(decoded_[index]);
  // Moving from an optional leaves it engaged, so without the reset a second call would return an
  // emptied prefix.
  decoded_[index].reset();
  return taken;
}

// Works through three callbacks per sample: admit settles the inputs, decode fills in the prefix,
// and take appends the finished asset. They share only the sample's entry in pending, which is
// sized beforehand so that references into it stay valid.
Result<StreamedAssets> decode_attack_prefixes(const std::filesystem::path& audio_root, const VerifiedFileMap& files,
                                              const DefaultProgramRegions& program, const DiscoveryProgress& progress,
                                              const DiscoveryCancel& cancel, EarlyPrefixes* early) {
  StreamedAssets out;
  out.assets.reserve(program.samples.size());
  const std::size_t n = program.samples.size();
  // Per sample: what steps 1-4 and 5 settled on this thread, then what its
  // decode (steps 6-7, wherever it ran) gave.
  struct Pending {
    const std::string* sample = nullptr;
    AssetMetadata metadata;
    PrefixLimits limits;
    std::shared_ptr<const std::filesystem::path> path;
    std::optional<PrefixPlanes> planes;
    EarlyPrefixes::Prefix prefix = nullptr;
    bool decoded = false;  // early, before this stage began
  };
  std::vector<Pending> pending(n);
  // Set by admit, whereas failed below is set by take; they are kept apart because admission can
  // be ahead of collection.
  std::optional<Error> refused;
  // Advances once per admit call, so admit must run once for each index in ascending order, or
  // samples and indices would drift apart.
  auto next_sample = program.samples.begin();

  // Every prefix and its guard frame in one block: hundreds of small
  // allocations would each fault their pages in one at a time. A file whose
  // rate step 3 refuses takes no room; without a block each prefix gets
  // vectors of its own.
  std::vector<std::uint64_t> offsets(n + 1, 0);
  {
    auto sample = program.samples.begin();
    // Running sums: sample i owns the floats from offsets[i] up to offsets[i + 1]. For three files
    // where the middle one has a refused rate and the others 48000 Hz, the sums are 0, 24002,
    // 24002, 48004.
    for (std::size_t i = 0; i < n; ++i, ++sample) {
      const auto found = files.find(*sample);
      std::uint64_t room = 0;
      if (found != files.end()) {
        if (const auto frames = attack_prefix_frames(found->second.sample_rate)) room = 2 * (*frames + 1);
      }
      offsets[i + 1] = offsets[i] + room;
    }
  }
  const std::shared_ptr<PrefixBlock> block = PrefixBlock::reserve(offsets[n]);

  // Returns false only after setting refused, so the reason is still there once the run has ended.
  const auto admit = [&](std::size_t i) {
    Pending& p = pending[i];
    p.sample = &*next_sample++;
    const std::string& sample = *p.sample;
    // 1-2: cancel, then the verified record.
    if (cancel()) {
      refused = Error{std::string(kDiscoveryCancelledText)};
      return false;
    }
    const auto found = files.find(sample);
    TAMBRELO_INVARIANT(found != files.end(), "selected files were checked");
    const FileDescriptor& file = found->second;
    p.metadata = AssetMetadata{file.frames, file.sample_rate, file.channels};
    // 3-4
    auto limits = prefix_limits(sample, file.sample_rate);
    if (!limits) {
      refused = std::move(limits.error());
      return false;
    }
    p.limits = *limits;
    // 5.
    p.path = std::make_shared<const std::filesystem::path>(audio_root / sample);
    // Decoded while the files were verified: taken as it came out.
    if (early != nullptr) {
      // The index fits both sides because each numbers the same ordered sample set. A stored error
      // is taken as well and surfaces in take, so the file is not decoded a second time.
      if (auto taken = early->take(audio_root, i)) {
        p.prefix = std::move(*taken);
        p.decoded = true;
        return true;
      }
    }
    p.planes = prefix_planes(block, offsets[i], offsets[i + 1] - offsets[i], p.limits.frame_limit);
    return true;
  };
  // Touches only its own entry of pending and reads nothing that the other callbacks change for
  // other samples, which lets it run apart from them.
  const auto decode = [&](std::size_t i) {
    Pending& p = pending[i];
    if (!p.decoded) {
      p.prefix = decode_checked_prefix(*p.sample, *p.path, p.metadata, p.limits, p.planes, *vorbis_backend());
    }
  };
  std::optional<Error> failed;
  const auto take = [&](std::size_t i) {
    Pending& p = pending[i];
    if (!p.prefix) {
      failed = std::move(p.prefix.error());
      return false;
    }
    // 8-9
    out.index_of.emplace(*p.sample, out.assets.size());
    // The map entry above used the size before this push, which is exactly the position the asset
    // gets.
    out.assets.push_back(PianoAsset{std::move(p.path), std::move(*p.prefix), p.metadata});
    if (i % 8 == 0 || i + 1 == n) {
      // Maps the samples onto 45 to 92 percent. With 480 samples, index 0 gives 45 + 47 / 480 =
      // 45, index 240 gives 45 + 23 = 68 and the last gives 92, just below the 93 reported next.
      const std::size_t percent = std::min<std::size_t>(45 + (i + 1) * 47 / n, 92);
      progress(static_cast<std::uint8_t>(percent), "decoding 250 ms attack prefixes");
    }
    return true;
  };
  run_in_order(n, in_order_window(), admit, decode, take);
  // A sample that failed had already been admitted, so a refusal set beside it belongs to a later
  // sample; the earlier problem is the one reported.
  if (failed) return tl::unexpected(std::move(*failed));
  if (refused) return tl::unexpected(std::move(*refused));
  return out;
}

// Sorts regions into layer lists by category, keeping their order within each list. Regions that
// name the same sample share one asset number, so its audio is held once.
Result<BankLayers> build_bank_layers(const DefaultProgramRegions& program,
                                     const std::map<std::string, std::uint64_t>& index_of) {
  BankLayers layers;
  layers.sustain.reserve(kSustainLayers);
  layers.release.reserve(kReleaseLayers);
  layers.resonance.reserve(kResonanceLayers);
  layers.pedal_down.reserve(kPedalLayersEach);
  layers.pedal_up.reserve(kPedalLayersEach);

  for (const RegionDescriptor& region : program.regions) {
    const auto found = index_of.find(region.sample);
    TAMBRELO_INVARIANT(found != index_of.end(), "selected asset index was built");
    const std::uint64_t asset = found->second;

    if (region.category == "sustain") {
      auto layer = build_sustain_layer(region, asset);
      if (!layer) return tl::unexpected(std::move(layer.error()));
      layers.sustain.push_back(*layer);
    } else if (region.category == "release" || region.category == "resonance") {
      auto layer = build_aux_layer(region, asset);
      if (!layer) return tl::unexpected(std::move(layer.error()));
      (region.category == "release" ? layers.release : layers.resonance).push_back(*layer);
    } else if (region.category == "pedal") {
      auto volume = read_float_opcode(region, "volume", 0.0f, -144.0f, 6.0f);
      if (!volume) return tl::unexpected(std::move(volume.error()));
      auto low = read_int_opcode(region, "on_locc64");
      if (!low) return tl::unexpected(std::move(low.error()));
      auto high = read_int_opcode(region, "on_hicc64");
      if (!high) return tl::unexpected(std::move(high.error()));
      const PedalSample sample{asset, *volume};
      // Only two controller ranges are known: 126 to 127 is the pedal going down and 0 to 1 the
      // pedal coming up. A range such as 64 to 127 is refused, not rounded to the nearer one.
      if (*low == 126 && *high == 127) {
        layers.pedal_down.push_back(sample);
      } else if (*low == 0 && *high == 1) {
        layers.pedal_up.push_back(sample);
      } else {
        return fail(fmt::format("pedal region {} has unsupported CC64 range {}..={}", region.index, *low, *high));
      }
    } else {
      stop_program("categories were validated");
    }
  }
  return layers;
}

// The auxiliary bank is built first because the piano bank takes it over together with the assets
// and sustain layers.
Result<PianoBank> build_banks(std::vector<PianoAsset> assets, BankLayers layers) {
  if (layers.pedal_down.size() != kPedalLayersEach || layers.pedal_up.size() != kPedalLayersEach) {
    return fail("pedal mechanism must contain two deterministic down and two up samples");
  }
  auto aux = AuxBank::build(std::move(layers.release), std::move(layers.resonance), std::move(layers.pedal_down),
                            std::move(layers.pedal_up), kBankAuxVoices);
  if (!aux) return fail(fmt::format("cannot build bounded piano auxiliaries: {}", display(aux.error())));
  auto bank = PianoBank::build(std::move(assets), std::move(layers.sustain), std::move(*aux), kBankStreamConfig);
  if (!bank) return fail(fmt::format("cannot build streamed piano bank: {}", display(bank.error())));
  return std::move(*bank);
}

Result<PianoBank> build_streamed_bank(const std::filesystem::path& audio_root, const VerifiedFileMap& files,
                                      const DefaultProgramRegions& program, const DiscoveryProgress& progress,
                                      const DiscoveryCancel& cancel, EarlyPrefixes* early) {
  auto assets = decode_attack_prefixes(audio_root, files, program, progress, cancel, early);
  if (!assets) return tl::unexpected(std::move(assets.error()));

  progress(93, "building immutable SFZ routing tables");
  auto layers = build_bank_layers(program, assets->index_of);
  if (!layers) return tl::unexpected(std::move(layers.error()));

  // The assets are moved out only now, after the layers have taken their numbers; the vector's
  // order must not change, since those numbers are positions in it.
  auto bank = build_banks(std::move(assets->assets), std::move(*layers));
  if (!bank) return tl::unexpected(std::move(bank.error()));
  progress(99, "allocating bounded stream voice tables");
  return bank;
}

}  // namespace tambrelo
