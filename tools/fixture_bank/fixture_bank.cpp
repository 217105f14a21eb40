/*
 * Generates a complete sample bank on disk for tests: audio files, two SFZ documents, legal texts
 * and a JSON manifest that declares them by size and SHA-256. A fixed region layout drives the
 * audio, the SFZ text, the manifest and the expected program, so they agree with each other.
 * write_fixture_bank builds everything and returns it as a GeneratedBank; the functions at the end
 * then change the files on disk, and only redeclare_file brings the manifest back in step. A
 * second output is C++ source text that reproduces the bank's contract.
 */
#include "fixture_bank/fixture_bank.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_files/sha256.hpp"
#include "fixture_bank/vorbis_sample.hpp"

namespace tambrelo::fixture {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Pedal regions have no key range to take a pitch from, so recorded_frequency uses this key for
// them: 440·2^(−41/12), about 41.2 Hz.
constexpr int kPedalPitchKey = 28;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("fixture bank: " + what); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return Sha256::hex(sha.finish());
}

// Binary mode keeps the bytes exactly as stored, which the sizes and hashes taken from them depend
// on.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces an existing file, so callers can write in any order
// and over earlier output.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path.string());
}

std::uint8_t key_byte(int key) { return static_cast<std::uint8_t>(key); }

// The default program's regions in index order, with their files' paths and
// categories; the audio is written afterwards.
struct Layout {
  std::vector<RegionDescriptor> regions;

  void add(std::string sample, std::string category, std::optional<KeyRange> keys, VelocityRange velocity,
           OpcodeMap opcodes) {
    // The index is read before the push, so each region's index equals its position in the vector.
    regions.push_back({regions.size(), std::string(kDefaultProgram), std::string(kDefaultDocument), std::move(category),
                       std::move(sample), keys, velocity, std::move(opcodes)});
  }
};

// Builds the regions in a fixed order: sustain, release, resonance, pedal. Indices follow from
// that order, and signature-only audio is derived from the index, so reordering the loops changes
// file contents and hashes as well.
Layout pinned_layout() {
  Layout layout;
  for (int k = 0; k < kSustainKeys; ++k) {
    const int key = kFirstSustainKey + kSustainKeyStep * k;
    // The tune opcode is the negative of the cents that recorded_frequency adds for this key, so
    // playback cancels the recording's offset. The two must change together.
    const std::string tune = key == kTunedKey ? fmt::format("-{}", kTunedKeyCents) : "0";
    for (int layer = 1; layer <= kVelocityLayers; ++layer) {
      // A sustain sample serves its own key and one neighbour on each side. Velocity layers are 8
      // wide: layer 1 covers 0 to 7 and layer 3 covers 16 to 23.
      layout.add(fmt::format("samples/sustain/{}v{}.ogg", key, layer), "sustain",
                 KeyRange{key_byte(key - 1), key_byte(key + 1), key_byte(key)},
                 VelocityRange{static_cast<std::uint8_t>((layer - 1) * 8), static_cast<std::uint8_t>(layer * 8 - 1)},
                 {{"tune", tune}, {"volume", "-3"}});
    }
  }
  // One release sample for each of the 88 keys, over the full velocity range.
  for (int key = 21; key <= 108; ++key) {
    layout.add(fmt::format("samples/release/rel{}.ogg", key), "release",
               KeyRange{key_byte(key), key_byte(key), key_byte(key)}, VelocityRange{0, 127},
               {{"rt_decay", "2"}, {"tune", "0"}, {"volume", "-6"}});
  }
  // Resonance samples stop at key 89, 69 in all. Their pitch_keytrack of 0 keeps the played key
  // from shifting the pitch.
  for (int key = 21; key < 21 + 69; ++key) {
    layout.add(fmt::format("samples/resonance/harm{}.ogg", key), "resonance",
               KeyRange{key_byte(key), key_byte(key), key_byte(key)}, VelocityRange{0, 127},
               {{"pitch_keytrack", "0"}, {"volume", "-12"}});
  }
  // Down, up, down, up.
  const char* names[] = {"pedal.down.1", "pedal.up.1", "pedal.down.2", "pedal.up.2"};
  for (int i = 0; i < 4; ++i) {
    const bool down = i % 2 == 0;
    // Pedal regions answer to controller 64 and not to a key, hence the empty key range. Down
    // samples take values 126 to 127, up samples 0 to 1.
    layout.add(fmt::format("samples/pedal/{}.ogg", names[i]), "pedal", std::nullopt, VelocityRange{0, 127},
               {{"on_hicc64", down ? "127" : "1"}, {"on_locc64", down ? "126" : "0"}, {"volume", "-10"}});
  }
  return layout;
}

// An SFZ text for the regions; it is hashed, never parsed.
std::string sfz_text(std::string_view title, const std::vector<RegionDescriptor>& regions) {
  std::string text = fmt::format("// {}\n<control> default_path=../\n<global> ampeg_release=0.7\n", title);
  for (const RegionDescriptor& r : regions) {
    text += fmt::format("<region> sample={}", r.sample);
    // Regions without a key range, the pedal ones, get no key opcodes at all.
    if (r.key_range) {
      text +=
          fmt::format(" lokey={} hikey={} pitch_keycenter={}", r.key_range->low, r.key_range->high, r.key_range->root);
    }
    text += fmt::format(" lovel={} hivel={}", r.velocity.low, r.velocity.high);
    if (r.category == "release") text += " trigger=release";
    for (const auto& [name, value] : r.opcodes) text += fmt::format(" {}={}", name, value);
    text += "\n";
  }
  return text;
}

// Writes one audio file and returns its bytes.
std::string write_audio(const fs::path& path, const RegionDescriptor& region, const FixtureBankOptions& options) {
  switch (options.audio) {
    case SampleAudio::OggSignatureOnly: {
      const std::size_t i = region.index;
      // The index goes into the content, so no two regions get the same bytes or hash. Index 30
      // gives OggS030eeee: 30 mod 13 is 4 copies, and 30 mod 26 picks the letter e.
      write_bytes(path, fmt::format("OggS{:03}{}", i, std::string(i % 13, static_cast<char>('a' + i % 26))));
      break;
    }
    case SampleAudio::Vorbis: write_vorbis_sample(path, region, options.frames); break;
  }
  // Padding only ever grows a file, and resize_file fills the new part with zero bytes. It happens
  // before the file is read back, so the declared size and hash cover the padded content.
  if (options.audio_file_bytes) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) fail("cannot inspect " + path.string());
    if (size < *options.audio_file_bytes) fs::resize_file(path, *options.audio_file_bytes);
  }
  return read_bytes(path);
}

constexpr std::string_view kNotice =
    "Salamander Grand Piano V3 (fixture stand-in)\n"
    "Samples by Alexander Holm, licensed under CC BY 3.0.\n"
    "This folder is generated for tests and holds no recorded audio.\n";
constexpr std::string_view kLegalCode = "Creative Commons Attribution 3.0 Unported: legal code, fixture copy.\n";
constexpr std::string_view kUpstreamReadme = "Salamander Grand Piano V3 upstream README, fixture copy.\n";

}  // namespace

double recorded_frequency(const RegionDescriptor& region) {
  if (!region.key_range) return 440.0 * std::exp2((kPedalPitchKey - 69) / 12.0);
  const int root = region.key_range->root;
  // Only the sustain sample of the tuned key is off pitch; release and resonance samples with the
  // same root stay at equal temperament.
  const double cents = root == kTunedKey && region.category == "sustain" ? kTunedKeyCents : 0.0;
  return 440.0 * std::exp2((root - 69) / 12.0 + cents / 1200.0);
}

// Files are written before the manifest entries that describe them, because each entry needs the
// final bytes for its size and hash. The manifest itself goes to disk last, once every part of it
// is filled in. Any failed read or write throws and leaves the files written so far in place.
GeneratedBank write_fixture_bank(const fs::path& parent, const FixtureBankOptions& options) {
  GeneratedBank bank;
  bank.bank_folder = parent / "salamander-grand-v3";
  bank.audio_root = bank.bank_folder / "bank";
  BankManifest& m = bank.manifest;
  m.schema = std::string(kManifestSchema);
  m.bank = {"salamander-grand-v3", "Salamander Grand Piano V3", "3", std::string(kDefaultProgram)};
  m.programs = {{std::string(kDefaultProgram), std::string(kDefaultProgramName), std::string(kDefaultDocument), true},
                {std::string(kOtherProgram), "Original mapping", std::string(kOtherDocument), false}};

  // Audio files in region order, each declared once.
  Layout layout = pinned_layout();
  for (const RegionDescriptor& region : layout.regions) {
    const std::string bytes = write_audio(bank.audio_root / region.sample, region, options);
    // Signature-only files hold no real frames, so a fixed 14400 is declared for them, which is
    // 0.3 s at 48000 Hz.
    const std::uint64_t frames = options.audio == SampleAudio::Vorbis ? options.frames : 14400;
    m.files.push_back({region.sample, bytes.size(), sha256_hex(bytes), 48000, 2, frames, {region.category}});
  }
  m.regions = layout.regions;
  // The other program maps one sample of its own document; it is read but never checked.
  RegionDescriptor other = layout.regions.front();
  // Indices count from 0 within each program, so this region does not continue the default
  // program's numbering.
  other.index = 0;
  other.program = std::string(kOtherProgram);
  other.document = std::string(kOtherDocument);
  m.regions.push_back(other);

  // The SFZ documents.
  const std::string documents[] = {sfz_text("retuned SFZ mapping", layout.regions),
                                   sfz_text("original SFZ mapping", {other})};
  const std::uint64_t region_counts[] = {layout.regions.size(), 1};
  for (std::size_t i = 0; i < 2; ++i) {
    write_bytes(bank.audio_root / m.programs[i].document, documents[i]);
    m.sfz_documents.push_back(
        {m.programs[i].document, m.programs[i].id, region_counts[i], documents[i].size(), sha256_hex(documents[i])});
  }

  // 4, 88 and 69 are the pedal, release and resonance counts that pinned_layout produces; a change
  // to its loops has to be repeated here.
  m.capabilities = {"Ogg Vorbis", {2}, {48000}, 4, 88, 69, 480, true, true, true};

  // The legal files, and the contract: the published set's known values, the
  // open ones made with this bank.
  const PinnedBankContract& pinned = production_bank_contract();
  PinnedBankContract& contract = bank.contract;
  // A copy, so the changes below leave the production contract as it is.
  contract = pinned;
  contract.contributor_name = "Fixture Mapper";
  contract.archive_bytes = 123456;
  contract.archive_sha256 = std::string(64, 'a');  // the archive is never present
  // Paired by position with the contract's legal artifacts, so the order here must follow theirs,
  // and a fourth artifact would need a fourth text.
  const std::string_view legal_texts[] = {kNotice, kLegalCode, kUpstreamReadme};
  std::vector<LegalArtifactDescriptor> artifacts;
  for (std::size_t i = 0; i < contract.legal_artifacts.size(); ++i) {
    // A reference, so size and hash land in the returned contract, and the manifest row copied
    // from it carries the same values.
    PinnedLegalArtifact& row = contract.legal_artifacts[i];
    write_bytes(bank.bank_folder / row.path, legal_texts[i]);
    row.bytes = legal_texts[i].size();
    row.sha256 = sha256_hex(legal_texts[i]);
    artifacts.push_back({row.role, row.path, row.source_url, *row.bytes, *row.sha256});
  }
  // Built from the same contract values, so the manifest's provenance matches the contract
  // returned with the bank. The optional fields read here were all filled in above.
  m.provenance = {
      pinned.title,
      pinned.original_author,
      {{*contract.contributor_name, pinned.contributor_role}},
      pinned.landing_page,
      {pinned.archive_url, pinned.archive_file_name, *contract.archive_bytes, *contract.archive_sha256},
      {pinned.license_expression, pinned.license_name, pinned.license_url, pinned.license_legal_code,
       pinned.license_notice, std::move(artifacts)},
  };

  // The expected program holds the default program's regions alone; the extra region of the other
  // program appears only in the manifest.
  bank.program.name = std::string(kDefaultProgramName);
  bank.program.regions = layout.regions;
  for (const RegionDescriptor& region : layout.regions) bank.program.samples.insert(region.sample);

  write_manifest(bank, m);
  return bank;
}

// The ordered JSON type keeps keys in the order they are inserted, so the same manifest gives the
// same text each time. Optional parts differ: a missing key range leaves its key out, while a
// missing source URL is written as null.
Json manifest_json(const BankManifest& m) {
  Json programs = Json::array();
  for (const auto& p : m.programs) {
    programs.push_back({{"id", p.id}, {"name", p.name}, {"document", p.document}, {"default", p.is_default}});
  }
  Json documents = Json::array();
  for (const auto& d : m.sfz_documents) {
    documents.push_back({{"path", d.path},
                         {"program", d.program},
                         {"regionCount", d.region_count},
                         {"bytes", d.bytes},
                         {"sha256", d.sha256}});
  }
  Json files = Json::array();
  for (const auto& f : m.files) {
    files.push_back({{"path", f.path},
                     {"bytes", f.bytes},
                     {"sha256", f.sha256},
                     {"sampleRate", f.sample_rate},
                     {"channels", f.channels},
                     {"frames", f.frames},
                     {"categories", f.categories}});
  }
  Json regions = Json::array();
  for (const auto& r : m.regions) {
    Json region = {{"index", r.index},
                   {"program", r.program},
                   {"document", r.document},
                   {"category", r.category},
                   {"sample", r.sample}};
    if (r.key_range) {
      region["keyRange"] = {{"low", r.key_range->low}, {"high", r.key_range->high}, {"root", r.key_range->root}};
    }
    region["velocity"] = {{"low", r.velocity.low}, {"high", r.velocity.high}};
    // Created before the loop so that a region without opcodes still gets an empty object and not
    // a missing key.
    region["opcodes"] = Json::object();
    for (const auto& [name, value] : r.opcodes) region["opcodes"][name] = value;
    regions.push_back(region);
  }
  const auto& c = m.capabilities;
  Json capabilities = {{"audioEncoding", c.audio_encoding},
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
  Json contributors = Json::array();
  for (const auto& who : p.contributors) contributors.push_back({{"name", who.name}, {"role", who.role}});
  Json artifacts = Json::array();
  for (const auto& a : p.license.artifacts) {
    Json artifact = {{"role", a.role}, {"path", a.path}};
    artifact["sourceUrl"] = a.source_url ? Json(*a.source_url) : Json(nullptr);
    artifact["bytes"] = a.bytes;
    artifact["sha256"] = a.sha256;
    artifacts.push_back(artifact);
  }
  Json provenance = {{"title", p.title},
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
  return Json{{"schema", m.schema},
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

// Takes the manifest apart from the bank, so a caller can put a changed one on disk while
// bank.manifest stays as it was.
void write_manifest(const GeneratedBank& bank, const BankManifest& manifest) {
  write_bytes(bank.bank_folder / "tambrelo.bank.v1.json", manifest_json(manifest).dump(2) + "\n");
}

namespace {

// A C++ string literal; octal escapes keep any byte exact.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed, and a byte such as 0xe9 would then compare as negative in the
    // range test below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Always three digits, the most an octal escape can take, so a digit that follows in the
      // text is not absorbed. A newline becomes \012 and 0xe9 becomes \351.
      out += fmt::format("\\{:03o}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string optional_text(const std::optional<std::string>& value) {
  return value ? literal(*value) : std::string("std::nullopt");
}

std::string optional_number(const std::optional<std::uint64_t>& value) {
  // In the format string doubled braces print as one, so 123456 comes out as
  // std::uint64_t{123456}.
  return value ? fmt::format("std::uint64_t{{{}}}", *value) : std::string("std::nullopt");
}

}  // namespace

// Returns the source text and writes no file. The output uses designated initializers, which C++
// accepts only in the order the members are declared, so the fields here must follow the order in
// the contract structs.
std::string contract_source(const PinnedBankContract& c) {
  std::string rows;
  for (const PinnedLegalArtifact& row : c.legal_artifacts) {
    rows += fmt::format("          {{.role = {}, .path = {}, .sha256 = {}, .source_url = {}, .bytes = {}}},\n",
                        literal(row.role), literal(row.path), optional_text(row.sha256), optional_text(row.source_url),
                        optional_number(row.bytes));
  }
  // The artifact rows go in as an argument, not as part of the format string, so braces inside
  // them are copied as they are.
  return fmt::format(
      "// Generated by tambrelo-fixture-bank: the contract of the fixture bank written beside it.\n"
      "#include \"fixture_bank/fixture_contract.hpp\"\n"
      "\n"
      "namespace tambrelo {{\n"
      "\n"
      "const PinnedBankContract& fixture_bank_contract() {{\n"
      "  static const PinnedBankContract contract{{\n"
      "      .title = {},\n"
      "      .original_author = {},\n"
      "      .contributor_name = {},\n"
      "      .contributor_role = {},\n"
      "      .landing_page = {},\n"
      "      .archive_url = {},\n"
      "      .archive_file_name = {},\n"
      "      .archive_bytes = {},\n"
      "      .archive_sha256 = {},\n"
      "      .license_expression = {},\n"
      "      .license_name = {},\n"
      "      .license_url = {},\n"
      "      .license_notice = {},\n"
      "      .license_legal_code = {},\n"
      "      .legal_artifacts = {{{{\n"
      "{}"
      "      }}}},\n"
      "  }};\n"
      "  return contract;\n"
      "}}\n"
      "\n"
      "}}  // namespace tambrelo\n",
      literal(c.title), literal(c.original_author), optional_text(c.contributor_name), literal(c.contributor_role),
      literal(c.landing_page), literal(c.archive_url), literal(c.archive_file_name), optional_number(c.archive_bytes),
      optional_text(c.archive_sha256), literal(c.license_expression), literal(c.license_name), literal(c.license_url),
      literal(c.license_notice), literal(c.license_legal_code), rows);
}

// Inverts all eight bits of one byte, so the content is sure to differ while the size stays the
// same: 0x4f becomes 0xb0. The manifest keeps the old hash, so the file no longer matches its
// entry. An offset at or past the end throws before anything is written.
void flip_byte(const GeneratedBank& bank, std::string_view sample, std::uint64_t offset) {
  const fs::path path = bank.audio_root / sample;
  std::string bytes = read_bytes(path);
  if (offset >= bytes.size()) fail(fmt::format("{} has no byte {}", path.string(), offset));
  bytes[offset] = static_cast<char>(~static_cast<unsigned char>(bytes[offset]));
  write_bytes(path, bytes);
}

// Sets the size on disk and leaves the declared size alone. A size above the current one would
// lengthen the file with zero bytes instead.
void truncate_file(const GeneratedBank& bank, std::string_view sample, std::uint64_t bytes) {
  fs::resize_file(bank.audio_root / sample, bytes);
}

// Moves a folder out of the bank and puts a symbolic link in its place, so the same files are
// still reached by the same paths.
void replace_folder_with_link(const GeneratedBank& bank, std::string_view folder) {
  const fs::path inside = bank.audio_root / folder;
  std::string aside_name = "moved-" + std::string(folder);
  // Slashes become dashes to give a single folder name: samples/pedal moves to
  // moved-samples-pedal, next to the bank folder.
  for (char& c : aside_name) c = c == '/' ? '-' : c;
  const fs::path aside = bank.bank_folder.parent_path() / aside_name;
  // The rename has to come first, since the link needs the path to be free.
  fs::rename(inside, aside);
  fs::create_directory_symlink(aside, inside);
}

void add_undeclared_file(const GeneratedBank& bank, std::string_view path) {
  write_bytes(bank.audio_root / path, "OggS undeclared");
}

// Takes size and hash again from the file on disk, stores them in the bank's manifest and rewrites
// the JSON, so a changed file is declared correctly again. The frame count and other fields keep
// their old values. An unknown sample throws and leaves the manifest untouched.
void redeclare_file(GeneratedBank& bank, std::string_view sample) {
  for (FileDescriptor& file : bank.manifest.files) {
    if (file.path != sample) continue;
    const std::string bytes = read_bytes(bank.audio_root / sample);
    file.bytes = bytes.size();
    file.sha256 = sha256_hex(bytes);
    write_manifest(bank, bank.manifest);
    return;
  }
  fail(fmt::format("{} is not declared", sample));
}

std::string sha256_of_file(const fs::path& path) { return sha256_hex(read_bytes(path)); }

}  // namespace tambrelo::fixture
