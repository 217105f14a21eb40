#pragma once
// A stand-in for the pinned sample set, written by the tests and the build:
// a bank folder "salamander-grand-v3" with 641 audio files in the pinned
// 480/88/69/4 layout (30 keys x 16 velocity layers of sustain, 88 release,
// 69 resonance and 4 pedal samples), the two SFZ documents, NOTICE,
// LICENSE-CC-BY-3.0.txt, the upstream README, and a manifest that states
// their true lengths and digests; plus the contract that pins this bank.
//
// The audio is either real Ogg Vorbis (48 kHz stereo, a decaying tone at each
// region's pitch) or, for checks that never decode, small files that only
// start with the Ogg signature. Generation is deterministic for a given
// folder and options.
//
// The mutations break one thing at a time in a written bank.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio/bank/manifest.hpp"
#include "audio/bank/pinned_contract.hpp"
#include "audio/bank/program_regions.hpp"

namespace tambrelo::fixture {

enum class SampleAudio : std::uint8_t {
  Vorbis,            // decodable Ogg Vorbis
  OggSignatureOnly,  // "OggS" and a few bytes: verification only
};

struct FixtureBankOptions {
  SampleAudio audio = SampleAudio::Vorbis;
  // Frames of each Vorbis file; above the 12001 frames kept resident.
  std::uint64_t frames = 14400;
  // When set, each audio file is grown to at least this many bytes with zero
  // bytes after its last page: a stand-in for full-length recordings where
  // only the reading of whole files is measured.
  std::optional<std::uint64_t> audio_file_bytes;
};

inline constexpr std::string_view kDefaultProgram = "retuned";
inline constexpr std::string_view kDefaultDocument = "SalamanderGrandPianoV3_OggVorbis/retuned.sfz";
inline constexpr std::string_view kOtherProgram = "original";
inline constexpr std::string_view kOtherDocument = "SalamanderGrandPianoV3_OggVorbis/original.sfz";
inline constexpr std::string_view kDefaultProgramName = "Retuned mapping";

// The sustain samples: keys 21, 24, ... 108, each over key - 1 ..= key + 1.
inline constexpr int kSustainKeys = 30;
inline constexpr int kVelocityLayers = 16;
inline constexpr int kFirstSustainKey = 21;
inline constexpr int kSustainKeyStep = 3;
// Middle C's samples are recorded this many cents sharp, and their regions
// carry the tune opcode that brings them back to pitch.
inline constexpr int kTunedKey = 60;
inline constexpr int kTunedKeyCents = 6;

// Pitch of the tone recorded for a region: its root key's equal-tempered
// pitch (A4 = 440 Hz), raised by kTunedKeyCents at middle C; pedal noises
// sit at a fixed low pitch.
double recorded_frequency(const RegionDescriptor& region);

struct GeneratedBank {
  std::filesystem::path bank_folder;  // .../salamander-grand-v3
  std::filesystem::path audio_root;   // bank_folder / "bank"
  BankManifest manifest;
  PinnedBankContract contract;
  DefaultProgramRegions program;  // what validation yields for `manifest`
};

// Writes the bank into `parent / "salamander-grand-v3"` (the folder must not
// hold an older bank's files) and returns what it wrote. Failures throw
// std::runtime_error.
GeneratedBank write_fixture_bank(const std::filesystem::path& parent, const FixtureBankOptions& options = {});

// The manifest as JSON, keys in declared order.
nlohmann::ordered_json manifest_json(const BankManifest& manifest);
// Writes `manifest` as the bank's manifest file.
void write_manifest(const GeneratedBank& bank, const BankManifest& manifest);

// The C++ source of `fixture_bank_contract()` (fixture_contract.hpp) for `contract`.
std::string contract_source(const PinnedBankContract& contract);

// ---- Mutations: each breaks one thing and leaves the manifest as it was ----

// Inverts one byte of an audio file (by declared path) at `offset`.
void flip_byte(const GeneratedBank& bank, std::string_view sample, std::uint64_t offset);
// Cuts an audio file to its first `bytes` bytes.
void truncate_file(const GeneratedBank& bank, std::string_view sample, std::uint64_t bytes);
// Moves a folder of the audio root aside and puts a symbolic link to it in its place.
void replace_folder_with_link(const GeneratedBank& bank, std::string_view folder);
// Adds an Ogg file that the manifest does not declare.
void add_undeclared_file(const GeneratedBank& bank, std::string_view path);
// After a test rewrote an audio file on purpose, states its true length and
// digest in `bank.manifest` and the manifest file, so only the content differs.
void redeclare_file(GeneratedBank& bank, std::string_view sample);

std::string sha256_of_file(const std::filesystem::path& path);

}  // namespace tambrelo::fixture
