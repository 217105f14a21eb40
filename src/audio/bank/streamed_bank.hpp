#pragma once
// Streamed-bank assembly, the last stage of loading the pinned bank: decode a
// bounded attack prefix of every sample the default program plays, turn its
// regions into routing layers, then build the auxiliary and the streamed
// bank with the product's limits. The rest of each file is streamed later by
// the piano's decode worker.
//
// Progress: 45 to 92 while prefixes decode (after every eighth sample and the
// last), 93 while the layers are built, 99 once the bank exists. The cancel
// predicate is asked before each sample's prefix only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_files/bank_files.hpp"
#include "audio/bank/program_regions.hpp"
#include "audio/discovery/discovery_progress.hpp"
#include "tambrelo/base/result.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

namespace tambrelo {

// The voices of the one-shot pools and the streamed piano's limits.
inline constexpr AuxVoices kBankAuxVoices{8, 4, 2};
inline constexpr StreamedPianoConfig kBankStreamConfig{64, 1, 16384, 1024, 134217728};

// Attack prefixes decoded while verification still runs, each file's as
// soon as its digest is known good, so that hashing and decoding share the
// cores. Assembly takes them in its own order, with its own cancel and
// progress, as if it had decoded them itself; a load that fails or is
// cancelled drops them unused with this object.
class EarlyPrefixes {
 public:
  using Prefix = Result<std::shared_ptr<const AttackPrefixStore>>;

  // `audio_root` as assembly will be given it.
  EarlyPrefixes(std::filesystem::path audio_root, const DefaultProgramRegions& program,
                std::shared_ptr<const DecodeBackend> backend = vorbis_backend());
  EarlyPrefixes(const EarlyPrefixes&) = delete;
  EarlyPrefixes& operator=(const EarlyPrefixes&) = delete;
  ~EarlyPrefixes();

  // For verify_bank_files: decodes the prefix of a file that has just passed
  // its single-file check, with assembly's texts for its failures. Any
  // thread, once per file; a file the program does not play is left alone.
  FileVerified on_verified();

  // Assembly's side, once verification has returned: the outcome for the
  // program's sample at `index`, moved out, when it was decoded for
  // `audio_root`; none otherwise.
  std::optional<Prefix> take(const std::filesystem::path& audio_root, std::size_t index);

 private:
  void decode(const FileDescriptor& file);

  std::filesystem::path audio_root_;
  std::shared_ptr<const DecodeBackend> backend_;
  std::vector<std::string_view> samples_;  // the program's sample set, in its order
  std::shared_ptr<PrefixBlock> block_;
  std::vector<std::optional<Prefix>> decoded_;  // one per sample, each written by one thread
};

// `audio_root` is the bank folder's "bank"; `files` and `program` have passed
// verification and validation. Errors are single English texts, the cancel
// text among them. Prefixes that `early` already holds are taken from it.
Result<PianoBank> build_streamed_bank(const std::filesystem::path& audio_root, const VerifiedFileMap& files,
                                      const DefaultProgramRegions& program, const DiscoveryProgress& progress,
                                      const DiscoveryCancel& cancel, EarlyPrefixes* early = nullptr);

// ---- The three stages, in the order build_streamed_bank runs them ----------

struct StreamedAssets {
  std::vector<PianoAsset> assets;                 // in the byte order of the sample paths
  std::map<std::string, std::uint64_t> index_of;  // sample path to asset index
};

// Stage 1: one asset per sample of the program's sample set.
Result<StreamedAssets> decode_attack_prefixes(const std::filesystem::path& audio_root, const VerifiedFileMap& files,
                                              const DefaultProgramRegions& program, const DiscoveryProgress& progress,
                                              const DiscoveryCancel& cancel, EarlyPrefixes* early = nullptr);

struct BankLayers {
  std::vector<PianoLayer> sustain;
  std::vector<AuxLayer> release;
  std::vector<AuxLayer> resonance;
  std::vector<PedalSample> pedal_down;
  std::vector<PedalSample> pedal_up;
};

// Stage 2: the layers of the regions, in index order, from their opcodes.
Result<BankLayers> build_bank_layers(const DefaultProgramRegions& program,
                                     const std::map<std::string, std::uint64_t>& index_of);

// Stage 3: two pedal-down and two pedal-up layers, the auxiliary bank, then
// the streamed bank.
Result<PianoBank> build_banks(std::vector<PianoAsset> assets, BankLayers layers);

// A release or resonance region's layer: "region {} opcode ..." errors.
Result<AuxLayer> build_aux_layer(const RegionDescriptor& region, std::uint64_t asset_index);

}  // namespace tambrelo
