/*
 * Writes a generated sample bank to disk and gives tests its paths, manifest, program and
 * contract. A FixtureBank owns both the folder and the description of what was written there, so a
 * test can damage a file or replace the manifest and then load the folder against the matching
 * contract. Reports and kNeverCancel supply the two callbacks that a load takes.
 */
#pragma once
// The fixture bank in a temporary folder, by default with audio files that
// only start with "OggS" (verification does not decode), and the small
// helpers the bank tests share.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture_bank/fixture_bank.hpp"
#include "support/ogg_fixture.hpp"

#include "audio/audio_files/sha256.hpp"
#include "audio/bank/manifest.hpp"
#include "audio/bank/pinned_contract.hpp"
#include "audio/bank/program_regions.hpp"
#include "audio/discovery/discovery_progress.hpp"

namespace tambrelo::test {

namespace fs = std::filesystem;

// Records what a load reports.
struct Reports {
  std::vector<std::pair<int, std::string>> seen;
  // The callback keeps a pointer to this object, which must therefore outlive it. Reports{}.sink()
  // as an argument is fine, since the temporary lives until the full call ends.
  DiscoveryProgress sink() {
    return [this](std::uint8_t percent, std::string_view message) { seen.emplace_back(percent, std::string(message)); };
  }
  std::vector<int> percents() const {
    std::vector<int> out;
    for (const auto& [percent, message] : seen) out.push_back(percent);
    return out;
  }
};

inline const DiscoveryCancel kNeverCancel = [] { return false; };

inline std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return Sha256::hex(sha.finish());
}

// Creates missing parent folders and replaces an existing file. A failed write is recorded as a
// test failure but does not stop the test.
inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline nlohmann::ordered_json to_json(const BankManifest& m) { return fixture::manifest_json(m); }

// The bank folder "salamander-grand-v3" inside a temporary folder.
class FixtureBank {
 public:
  static constexpr std::string_view kDefaultProgram = fixture::kDefaultProgram;
  static constexpr std::string_view kDefaultDocument = fixture::kDefaultDocument;

  FixtureBank() : FixtureBank(signature_only()) {}
  explicit FixtureBank(const fixture::FixtureBankOptions& options)
      : bank_(fixture::write_fixture_bank(temp_.path(), options)) {}

  static fixture::FixtureBankOptions signature_only() {
    fixture::FixtureBankOptions options;
    options.audio = fixture::SampleAudio::OggSignatureOnly;
    return options;
  }

  const fs::path& bank_folder() const { return bank_.bank_folder; }
  const fs::path& audio_root() const { return bank_.audio_root; }
  const fs::path& temp() const { return temp_.path(); }
  const BankManifest& manifest() const { return bank_.manifest; }
  const DefaultProgramRegions& program() const { return bank_.program; }
  const PinnedBankContract& contract() const { return bank_.contract; }
  // Mutable access for tests that damage files on disk, as fixture::flip_byte needs it.
  fixture::GeneratedBank& generated() { return bank_; }

  // Changes the file on disk only; manifest() still returns what was generated.
  void write_manifest(std::string_view text) const { write_file(bank_folder() / "tambrelo.bank.v1.json", text); }

 private:
  // Must stay declared before bank_: members are initialised in this order, and writing the bank
  // needs the folder's path.
  TempDir temp_;
  fixture::GeneratedBank bank_;
};

// One fixture bank for the tests of a program that only read it.
inline const FixtureBank& shared_fixture_bank() {
  // Built on the first call and then kept until the program ends, so tests must not change its
  // files.
  static const FixtureBank bank;
  return bank;
}

}  // namespace tambrelo::test
