/*
 * Picks one bank folder, loads it through a chain of checks that stops at the first failure, and
 * folds the outcome into a BankDiscovery. discover_piano_bank chooses the folder and hands it to
 * load_piano_bank, which runs load_bank and sorts its error text into cancelled or invalid. Inside
 * load_bank the manifest is validated first, because the program it yields drives file
 * verification, early decoding and the final assembly.
 */
#include "audio/discovery/discovery.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "audio/audio_files/bank_documents.hpp"
#include "audio/bank/manifest_validation.hpp"
#include "audio/bank/streamed_bank.hpp"
#include "audio/paths/bank_paths.hpp"
#include "tambrelo/base/environment_variable.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

namespace tambrelo {

namespace {

// The built-in piano, with why it plays.
BankDiscovery built_in(BankStatus status) {
  return {
      BankDiscovery::Loaded{PianoSource{PianoSource::Modal{}}, std::string(kFallbackPianoLabel), std::move(status)}};
}

// Exists as anything, links followed; an error while asking counts as no.
bool exists_quietly(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

// The bank folder as the decoder must name it. Links are refused inside the
// bank only, while the decoder opens sample files without following a link
// anywhere on their path: the folders above the bank are therefore named by
// their resolved path, the bank's own components as they are. When the
// folders above cannot be resolved, the path stays as given.
std::filesystem::path decoding_location(const std::filesystem::path& bank_folder) {
  // A trailing slash leaves an empty filename: "/banks/grand/" is first cut to "/banks/grand", or
  // parent_path would give the bank itself and a link there would be resolved away.
  std::filesystem::path folder = bank_folder;
  while (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  std::error_code error;
  // A bare name such as "grand" has no parent; canonical fails on an empty path, so the current
  // directory stands in.
  const std::filesystem::path above = folder.has_parent_path() ? folder.parent_path() : ".";
  std::filesystem::path resolved = std::filesystem::canonical(above, error);
  if (error || !folder.has_filename()) return bank_folder;
  // With "/opt/link" pointing to "/data", "/opt/link/grand" becomes "/data/grand"; "grand" is
  // appended unresolved, so a link under that name stays visible to the decoder.
  return resolved / folder.filename();
}

// Loading's steps 1 to 5.
Result<BankDiscovery::Loaded> load_bank(const std::filesystem::path& bank_folder, const DiscoveryProgress& progress,
                                        const DiscoveryCancel& cancel, const PinnedBankContract& contract) {
  const auto manifest_path = bank_folder / kManifestFileName;
  if (cancel()) return fail(std::string(kDiscoveryCancelledText));

  // The manifest, held to the pinned bank, then the folder's files.
  progress(3, "reading typed piano bank manifest");
  // resolve_bank_path opens its root without inspecting it and would follow a link there, so the
  // folder itself is checked first.
  if (auto directory = require_real_directory(bank_folder); !directory) return tl::unexpected(directory.error());
  auto manifest_file = resolve_bank_path(bank_folder, kManifestFileName);
  if (!manifest_file) return tl::unexpected(std::move(manifest_file.error()));
  auto manifest = read_bank_manifest(*manifest_file, cancel);
  if (!manifest) {
    // Whatever error the read gave, a cancel requested by now takes precedence: load_piano_bank
    // recognises cancellation by the text alone.
    if (cancel()) return fail(std::string(kDiscoveryCancelledText));
    return tl::unexpected(std::move(manifest.error()));
  }
  auto program = validate_bank_manifest(*manifest, contract);
  if (!program) return tl::unexpected(std::move(program.error()));
  // Each prefix is decoded as soon as its file's digest is known good.
  const std::filesystem::path decoding_root = decoding_location(bank_folder) / kAudioFolderName;
  // Must outlive the verification call below, whose callback fills it. It keeps string views of
  // the sample paths, so the program is declared before it and destroyed after it.
  EarlyPrefixes early(decoding_root, *program);
  auto verified = verify_bank_folder(bank_folder, *manifest, *program, progress, cancel, early.on_verified());
  if (!verified) return tl::unexpected(std::move(verified.error()));

  // The streamed bank.
  progress(45, "decoding bounded resident attack prefixes");
  // Needs the same decoding_root that `early` was built with, since take() gives nothing for
  // another root, and must follow verification, which may still be writing prefixes until it
  // returns.
  auto bank = build_streamed_bank(decoding_root, *verified, *program, progress, cancel, &early);
  if (!bank) return tl::unexpected(std::move(bank.error()));

  // Reported after the last step that can return an error; cancel is no longer asked from here on.
  progress(100, kBankReadyMessage);
  return BankDiscovery::Loaded{
      PianoSource{PianoSource::Streamed{std::make_shared<const PianoBank>(std::move(*bank))}},
      fmt::format("{}{}{}", manifest->bank.name, kLabelSeparator, program->name),
      BankStatus{BankStatus::Ready{BankSource{BankSource::ExternalManifest{bank_folder, manifest_path}}}},
  };
}

}  // namespace

std::optional<std::string> BankDiscovery::label() const {
  if (const auto* result = std::get_if<Loaded>(&value)) return result->label;
  return std::nullopt;
}

DiscoveryEnvironment DiscoveryEnvironment::process() {
  DiscoveryEnvironment environment;
  environment.lookup = [](const char* name) { return environment_variable(name); };
  environment.executable_path = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a readable link, the two candidates beside the executable drop out of the search.
    if (error) return std::nullopt;
    return path;
  };
  return environment;
}

std::filesystem::path resource_dir_bank_folder(const std::filesystem::path& value) {
  std::error_code error;
  // This test follows links, so a linked manifest still selects the folder; load_bank then refuses
  // it while resolving the path.
  if (std::filesystem::is_regular_file(value / kManifestFileName, error) && !error) return value;
  auto nested = value / "piano-banks" / kBankFolderName;
  if (exists_quietly(nested)) return nested;
  return value;
}

std::vector<std::filesystem::path> piano_bank_candidates(const DiscoveryEnvironment& environment) {
  std::vector<std::filesystem::path> candidates;
  // Either hook may be empty, and calling an empty std::function throws, so its candidates are
  // skipped instead.
  if (environment.lookup) {
    if (auto appdir = environment.lookup("APPDIR")) {
      candidates.push_back(std::filesystem::path(*appdir) / "usr/share/tambrelo/piano-banks" / kBankFolderName);
    }
  }
  if (environment.executable_path) {
    if (auto executable = environment.executable_path(); executable && executable->has_parent_path()) {
      const auto folder = executable->parent_path();
      candidates.push_back(folder / "resources/piano-banks" / kBankFolderName);
      // The ".." stays in the candidate and in any status naming it; decoding_location resolves it
      // for the decoder.
      candidates.push_back(folder / "../Resources/piano-banks" / kBankFolderName);
    }
  }
  candidates.push_back(environment.system_banks / kBankFolderName);
  return candidates;
}

BankDiscovery discover_piano_bank(const DiscoveryProgress& progress, const DiscoveryCancel& cancel,
                                  const PinnedBankContract& contract, const DiscoveryEnvironment& environment) {
  progress(1, "resolving piano bank location");
  if (cancel()) return {BankDiscovery::Cancelled{}};

  // A set variable is the only candidate, whatever becomes of its load.
  if (environment.lookup) {
    if (auto value = environment.lookup("TAMBRELO_RESOURCE_DIR")) {
      return load_piano_bank(resource_dir_bank_folder(*value), progress, cancel, contract);
    }
  }
  for (auto& candidate : piano_bank_candidates(environment)) {
    // Existence alone decides: if APPDIR's folder exists but is broken, the result is Invalid even
    // when the system folder holds an intact bank.
    if (exists_quietly(candidate)) return load_piano_bank(std::move(candidate), progress, cancel, contract);
  }
  return built_in({BankStatus::Degraded{std::string(kNotInstalledReason), BankSource::built_in()}});
}

BankDiscovery load_piano_bank(std::filesystem::path bank_folder, const DiscoveryProgress& progress,
                              const DiscoveryCancel& cancel, const PinnedBankContract& contract) {
  // load_bank only borrows the folder, which leaves it intact for the move into Invalid below.
  auto outcome = load_bank(bank_folder, progress, cancel, contract);
  if (outcome) return {std::move(*outcome)};
  // The comparison is exact, so adding context to the cancel text on its way up would turn a
  // cancellation into Invalid.
  if (outcome.error().message == kDiscoveryCancelledText) return {BankDiscovery::Cancelled{}};
  return built_in({BankStatus::Invalid{std::move(bank_folder), std::move(outcome.error().message)}});
}

std::shared_ptr<PianoStreamStats> PianoLibrary::stream_stats() const {
  if (const auto* streamed = std::get_if<PianoSource::Streamed>(&loaded_.piano.value)) return streamed->bank->stats();
  return nullptr;
}

BankDiscovery::Loaded discover_piano_bank_uncancellable(const DiscoveryProgress& progress,
                                                        const PinnedBankContract& contract,
                                                        const DiscoveryEnvironment& environment) {
  auto result = discover_piano_bank(
      progress, [] { return false; }, contract, environment);
  auto* loaded_result = std::get_if<BankDiscovery::Loaded>(&result.value);
  // Cancelled comes from a true cancel() or from the exact cancel text; with a predicate that
  // always answers false, Loaded is the only alternative expected here.
  TAMBRELO_INVARIANT(loaded_result != nullptr, "non-cancellable piano-bank discovery");
  return std::move(*loaded_result);
}

Result<VerifiedFileMap> verify_bank_folder(const std::filesystem::path& bank_folder, const BankManifest& manifest,
                                           const DefaultProgramRegions& program, const DiscoveryProgress& progress,
                                           const DiscoveryCancel& cancel, const FileVerified& on_verified) {
  const auto audio_root = bank_folder / kAudioFolderName;
  // Resolving paths under audio_root would not notice that audio_root is itself a link, so it is
  // refused here, before anything below it is read.
  if (auto directory = require_real_directory(audio_root); !directory) return tl::unexpected(directory.error());
  if (auto legal = verify_legal_artifacts(bank_folder, manifest.provenance.license); !legal) {
    return tl::unexpected(legal.error());
  }
  if (auto documents = verify_sfz_documents(audio_root, manifest.sfz_documents); !documents) {
    return tl::unexpected(documents.error());
  }
  progress(6, "verifying 641 pinned audio files");
  return verify_bank_files(audio_root, manifest.files, program, progress, cancel, on_verified);
}

}  // namespace tambrelo
