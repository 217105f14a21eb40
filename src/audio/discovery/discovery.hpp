#pragma once
// Bank discovery decides what the "Studio Grand" patch plays: it looks for
// the pinned sample set's folder in a fixed list of places, loads the first
// one found and says what happened. It never fails: a missing or failing set
// leaves the built-in piano playing, with the reason in the status. The whole
// run happens on the caller's thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/audio_files/bank_files.hpp"
#include "audio/bank/manifest.hpp"
#include "audio/bank/pinned_contract.hpp"
#include "audio/bank/program_regions.hpp"
#include "audio/discovery/bank_status.hpp"
#include "audio/discovery/discovery_progress.hpp"
#include "tambrelo/synth/instruments/piano/piano_source.hpp"

namespace tambrelo {

class PianoStreamStats;

inline constexpr std::string_view kBankFolderName = "salamander-grand-v3";
inline constexpr std::string_view kManifestFileName = "tambrelo.bank.v1.json";
inline constexpr std::string_view kAudioFolderName = "bank";

inline constexpr std::string_view kFallbackPianoLabel = "tonewell modal piano fallback";
inline constexpr std::string_view kNotInstalledReason =
    "Salamander Grand V3 is not installed; using the built-in piano";

inline constexpr std::string_view kBankReadyMessage = "Salamander Grand V3 ready";
// Between the bank's name and the default program's name in the label.
inline constexpr std::string_view kLabelSeparator = " \xc2\xb7 ";  // U+00B7 between blanks

struct BankDiscovery {
  struct Loaded {
    PianoSource piano;  // copies share the bank's tables
    std::string label;
    BankStatus status;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };

  std::variant<Loaded, Cancelled> value;

  // The label of a loaded result; none when cancelled.
  std::optional<std::string> label() const;
};

// Where discovery looks. The process form reads the real environment
// (getenv) and the executable's path (/proc/self/exe); tests pass their own.
struct DiscoveryEnvironment {
  std::function<std::optional<std::string>(const char* name)> lookup;
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::filesystem::path system_banks = "/usr/share/tambrelo/piano-banks";

  static DiscoveryEnvironment process();
};

// The folder that a set TAMBRELO_RESOURCE_DIR value names: the value itself
// when it holds the manifest, else its "piano-banks/salamander-grand-v3"
// when that exists, else the value itself.
std::filesystem::path resource_dir_bank_folder(const std::filesystem::path& value);

// Without TAMBRELO_RESOURCE_DIR, the candidates in search order: APPDIR's,
// the two beside the executable, then the system folder's.
std::vector<std::filesystem::path> piano_bank_candidates(const DiscoveryEnvironment& environment);

// The bank must match `contract`: the program passes the production
// contract, tests one made with their fixture bank.
BankDiscovery discover_piano_bank(const DiscoveryProgress& progress, const DiscoveryCancel& cancel,
                                  const PinnedBankContract& contract,
                                  const DiscoveryEnvironment& environment = DiscoveryEnvironment::process());

// Loads one candidate folder; any failure gives the built-in piano with
// `Invalid`, the cancellation text gives `Cancelled`.
BankDiscovery load_piano_bank(std::filesystem::path bank_folder, const DiscoveryProgress& progress,
                              const DiscoveryCancel& cancel, const PinnedBankContract& contract);

// The self-tests' form: never cancelled.
BankDiscovery::Loaded discover_piano_bank_uncancellable(
    const DiscoveryProgress& progress, const PinnedBankContract& contract,
    const DiscoveryEnvironment& environment = DiscoveryEnvironment::process());

// Loading's calls 4 to 6, run once the manifest has passed validation: the
// audio root must be a real directory, the legal artifacts and the SFZ
// documents must match, then (after progress 6, "verifying 641 pinned audio
// files") every audio file is verified, each that passes its single-file
// check handed to `on_verified`.
Result<VerifiedFileMap> verify_bank_folder(const std::filesystem::path& bank_folder, const BankManifest& manifest,
                                           const DefaultProgramRegions& program, const DiscoveryProgress& progress,
                                           const DiscoveryCancel& cancel, const FileVerified& on_verified = {});

// The actor's read-only view of a loaded result.
class PianoLibrary {
 public:
  explicit PianoLibrary(BankDiscovery::Loaded loaded) : loaded_(std::move(loaded)) {}

  // A copy that shares the bank's tables.
  PianoSource piano_source() const { return loaded_.piano; }
  std::string label() const { return loaded_.label; }
  BankStatus status() const { return loaded_.status; }
  // The streamed piano's counters; none unless the piano is streamed.
  std::shared_ptr<PianoStreamStats> stream_stats() const;

 private:
  BankDiscovery::Loaded loaded_;
};

}  // namespace tambrelo
