#pragma once
// A generated bank folder for the tests: 641 small files that start with
// "OggS" in the 480/88/69/4 layout, two SFZ documents, the three legal files,
// the matching records and the default program's regions, and the manifest
// written as JSON. The audio bytes are not decodable; verification does not
// decode.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio_files/sha256.hpp"
#include "audio/bank/manifest.hpp"
#include "audio/bank/pinned_contract.hpp"
#include "audio/bank/program_regions.hpp"
#include "audio/discovery/discovery_progress.hpp"

namespace tambrelo::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tambrelo-bank-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Records what a load reports.
struct Reports {
  std::vector<std::pair<int, std::string>> seen;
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

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline nlohmann::ordered_json to_json(const BankManifest& m) {
  using J = nlohmann::ordered_json;
  J programs = J::array();
  for (const auto& p : m.programs) {
    programs.push_back({{"id", p.id}, {"name", p.name}, {"document", p.document}, {"default", p.is_default}});
  }
  J documents = J::array();
  for (const auto& d : m.sfz_documents) {
    documents.push_back({{"path", d.path},
                         {"program", d.program},
                         {"regionCount", d.region_count},
                         {"bytes", d.bytes},
                         {"sha256", d.sha256}});
  }
  J files = J::array();
  for (const auto& f : m.files) {
    files.push_back({{"path", f.path},
                     {"bytes", f.bytes},
                     {"sha256", f.sha256},
                     {"sampleRate", f.sample_rate},
                     {"channels", f.channels},
                     {"frames", f.frames},
                     {"categories", f.categories}});
  }
  J regions = J::array();
  for (const auto& r : m.regions) {
    J region = {{"index", r.index},       {"program", r.program}, {"document", r.document},
                {"category", r.category}, {"sample", r.sample}};
    if (r.key_range) {
      region["keyRange"] = {{"low", r.key_range->low}, {"high", r.key_range->high}, {"root", r.key_range->root}};
    }
    region["velocity"] = {{"low", r.velocity.low}, {"high", r.velocity.high}};
    region["opcodes"] = J::object();
    for (const auto& [name, value] : r.opcodes) region["opcodes"][name] = value;
    regions.push_back(region);
  }
  const auto& c = m.capabilities;
  J capabilities = {{"audioEncoding", c.audio_encoding},
                    {"channelCounts", c.channel_counts},
                    {"sampleRates", c.sample_rates},
                    {"pedalSamples", c.pedal_samples},
                    {"releaseSamples", c.release_samples},
                    {"resonanceSamples", c.resonance_samples},
                    {"sustainSamples", c.sustain_samples},
                    {"releaseTrigger", c.release_trigger},
                    {"sustainPedalControl", c.sustain_pedal_control},
                    {"untouchedAudio", c.untouched_audio}};
  const auto& p = m.provenance;
  J contributors = J::array();
  for (const auto& who : p.contributors) contributors.push_back({{"name", who.name}, {"role", who.role}});
  J artifacts = J::array();
  for (const auto& a : p.license.artifacts) {
    J artifact = {{"role", a.role}, {"path", a.path}};
    artifact["sourceUrl"] = a.source_url ? J(*a.source_url) : J(nullptr);
    artifact["bytes"] = a.bytes;
    artifact["sha256"] = a.sha256;
    artifacts.push_back(artifact);
  }
  J provenance = {{"title", p.title},
                  {"originalAuthor", p.original_author},
                  {"contributors", contributors},
                  {"landingPage", p.landing_page},
                  {"archive",
                   {{"url", p.archive.url},
                    {"fileName", p.archive.file_name},
                    {"bytes", p.archive.bytes},
                    {"sha256", p.archive.sha256}}},
                  {"license",
                   {{"expression", p.license.expression},
                    {"name", p.license.name},
                    {"url", p.license.url},
                    {"legalCode", p.license.legal_code},
                    {"notice", p.license.notice},
                    {"artifacts", artifacts}}}};
  return J{{"schema", m.schema},
           {"bank",
            {{"id", m.bank.id},
             {"name", m.bank.name},
             {"version", m.bank.version},
             {"defaultProgram", m.bank.default_program}}},
           {"programs", programs},
           {"sfzDocuments", documents},
           {"files", files},
           {"regions", regions},
           {"capabilities", capabilities},
           {"provenance", provenance}};
}

// The bank folder "salamander-grand-v3" inside a temporary folder.
class FixtureBank {
 public:
  static constexpr std::string_view kDefaultProgram = "retuned";
  static constexpr std::string_view kDefaultDocument = "SalamanderGrandPianoV3_OggVorbis/retuned.sfz";

  FixtureBank() : bank_folder_(temp_.path() / "salamander-grand-v3"), audio_root_(bank_folder_ / "bank") {
    BankManifest& m = manifest_;
    m.schema = "tambrelo.bank.v1";
    m.bank = {"salamander-grand-v3", "Salamander Grand Piano V3", "3", std::string(kDefaultProgram)};
    m.programs = {{std::string(kDefaultProgram), "Retuned mapping", std::string(kDefaultDocument), true},
                  {"original", "Original mapping", "SalamanderGrandPianoV3_OggVorbis/original.sfz", false}};
    const std::string documents[] = {"<region> sample=retuned\n", "<region> sample=original\n"};
    for (int i = 0; i < 2; ++i) {
      const auto& program = m.programs[static_cast<std::size_t>(i)];
      write_file(audio_root_ / program.document, documents[i]);
      m.sfz_documents.push_back({program.document, program.id, i == 0 ? 641u : 12u, documents[i].size(),
                                 sha256_hex(documents[i])});
    }

    // 30 keys x 16 layers of sustain, 88 release, 69 resonance, 4 pedal.
    for (int k = 0; k < 30; ++k) {
      const int key = 21 + 3 * k;
      for (int layer = 1; layer <= 16; ++layer) {
        add_sample(fmt::format("samples/sustain/{}v{}.ogg", key, layer), "sustain",
                   KeyRange{static_cast<std::uint8_t>(key - 1), static_cast<std::uint8_t>(key + 1),
                            static_cast<std::uint8_t>(key)},
                   VelocityRange{static_cast<std::uint8_t>((layer - 1) * 8), static_cast<std::uint8_t>(layer * 8 - 1)});
      }
    }
    for (int key = 21; key <= 108; ++key) {
      add_sample(fmt::format("samples/release/rel{}.ogg", key), "release",
                 KeyRange{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key)},
                 VelocityRange{0, 127});
    }
    for (int key = 21; key < 21 + 69; ++key) {
      add_sample(fmt::format("samples/resonance/harm{}.ogg", key), "resonance",
                 KeyRange{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key)},
                 VelocityRange{0, 127});
    }
    for (const char* name : {"pedal.down.1", "pedal.down.2", "pedal.up.1", "pedal.up.2"}) {
      add_sample(fmt::format("samples/pedal/{}.ogg", name), "pedal", std::nullopt, VelocityRange{0, 127});
    }
    // The other program's regions are read but never checked.
    RegionDescriptor other = m.regions.front();
    other.program = "original";
    other.document = m.programs[1].document;
    m.regions.push_back(other);

    m.capabilities = {"Ogg Vorbis", {2}, {48000}, 4, 88, 69, 480, true, true, true};

    const std::string notice = "Salamander Grand Piano V3 fixture notice\n";
    const std::string legal = "Attribution 3.0 Unported legal code, fixture copy\n";
    const std::string readme = "upstream readme, fixture copy\n";
    write_file(bank_folder_ / "NOTICE", notice);
    write_file(bank_folder_ / "LICENSE-CC-BY-3.0.txt", legal);
    write_file(bank_folder_ / "bank/SalamanderGrandPianoV3_OggVorbis/README", readme);
    // The published set's known provenance; the values it leaves open are
    // the fixture's own, and so is the contract that pins them.
    const PinnedBankContract& pinned = production_bank_contract();
    const std::string legal_texts[] = {notice, legal, readme};
    contract_ = pinned;
    contract_.contributor_name = "Fixture Mapper";
    contract_.archive_bytes = 123456;
    contract_.archive_sha256 = std::string(64, 'a');
    std::vector<LegalArtifactDescriptor> artifacts;
    for (std::size_t i = 0; i < contract_.legal_artifacts.size(); ++i) {
      PinnedLegalArtifact& row = contract_.legal_artifacts[i];
      row.bytes = legal_texts[i].size();
      row.sha256 = sha256_hex(legal_texts[i]);
      artifacts.push_back({row.role, row.path, row.source_url, *row.bytes, *row.sha256});
    }
    m.provenance = {
        pinned.title,
        pinned.original_author,
        {{*contract_.contributor_name, pinned.contributor_role}},
        pinned.landing_page,
        {pinned.archive_url, pinned.archive_file_name, *contract_.archive_bytes, *contract_.archive_sha256},
        {pinned.license_expression, pinned.license_name, pinned.license_url, pinned.license_legal_code,
         pinned.license_notice, std::move(artifacts)},
    };

    program_.name = m.programs[0].name;
    for (const auto& region : m.regions) {
      if (region.program == kDefaultProgram) {
        program_.regions.push_back(region);
        program_.samples.insert(region.sample);
      }
    }
    write_manifest(to_json(m).dump(2));
  }

  const fs::path& bank_folder() const { return bank_folder_; }
  const fs::path& audio_root() const { return audio_root_; }
  const fs::path& temp() const { return temp_.path(); }
  const BankManifest& manifest() const { return manifest_; }
  const DefaultProgramRegions& program() const { return program_; }
  const PinnedBankContract& contract() const { return contract_; }

  void write_manifest(std::string_view text) const { write_file(bank_folder_ / "tambrelo.bank.v1.json", text); }

 private:
  void add_sample(std::string path, std::string category, std::optional<KeyRange> keys, VelocityRange velocity) {
    const std::size_t i = manifest_.files.size();
    // "OggS" and a few bytes of varying length, distinct per file.
    const std::string bytes = fmt::format("OggS{:03}{}", i, std::string(i % 13, static_cast<char>('a' + i % 26)));
    write_file(audio_root_ / path, bytes);
    manifest_.files.push_back({path, bytes.size(), sha256_hex(bytes), 48000, 2, 14400, {category}});
    OpcodeMap opcodes;
    if (category == "pedal") {
      opcodes = {{"on_locc64", i % 2 == 0 ? "126" : "0"}, {"on_hicc64", i % 2 == 0 ? "127" : "1"}};
    } else {
      opcodes = {{"tune", "0"}, {"volume", "-3"}};
    }
    manifest_.regions.push_back({i, std::string(kDefaultProgram), std::string(kDefaultDocument), std::move(category),
                                 std::move(path), keys, velocity, std::move(opcodes)});
  }

  TempDir temp_;
  fs::path bank_folder_;
  fs::path audio_root_;
  BankManifest manifest_;
  DefaultProgramRegions program_;
  PinnedBankContract contract_;
};

// One fixture bank for the tests of a program that only read it.
inline const FixtureBank& shared_fixture_bank() {
  static const FixtureBank bank;
  return bank;
}

}  // namespace tambrelo::test
