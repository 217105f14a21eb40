#include "audio/audio_files/bank_files.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_files/bank_file_check.hpp"
#include "audio/bank/in_order_work.hpp"
#include "audio/paths/bank_paths.hpp"

namespace tambrelo {

namespace {

// The pinned sample set: 48000 Hz stereo, and more frames than the 12001
// that assembly keeps resident per file (250 ms plus one guard frame).
constexpr std::uint32_t kPinnedSampleRate = 48000;
constexpr std::uint16_t kPinnedChannels = 2;
constexpr std::uint64_t kResidentFrames = 12001;

constexpr std::uint8_t kFirstPercent = 6;
constexpr std::uint8_t kLastPercent = 44;

}  // namespace

std::string_view path_extension(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return segment.substr(dot + 1);
}

Result<VerifiedFileMap> verify_bank_files(const std::filesystem::path& audio_root,
                                          std::span<const FileDescriptor> files, const DefaultProgramRegions& program,
                                          const DiscoveryProgress& progress, const DiscoveryCancel& cancel,
                                          const FileVerified& on_verified) {
  VerifiedFileMap verified;
  const std::uint64_t n = files.size();
  // Each file's resolution (steps 1-5, in order on this thread) and then the
  // outcome of its hash (step 6, wherever it ran).
  std::vector<std::optional<ResolvedBankFile>> resolved(n);
  std::vector<Status> checked(n);
  std::optional<Error> refused;  // steps 1-5 of the first file that failed them

  const auto admit = [&](std::size_t i) {
    const FileDescriptor& file = files[i];
    // 1. Cancel, once per file and never during one.
    if (cancel()) {
      refused = Error{std::string(kDiscoveryCancelledText)};
      return false;
    }
    // 2. A safe path to an Ogg file.
    if (!is_safe_relative_path(file.path) || path_extension(file.path) != "ogg") {
      refused = Error{fmt::format("unsafe or non-Ogg bank file path: {}", file.path)};
      return false;
    }
    // 3. The pinned metadata.
    if (file.sample_rate != kPinnedSampleRate || file.channels != kPinnedChannels || file.frames <= kResidentFrames ||
        file.categories.empty()) {
      refused = Error{fmt::format("invalid audio metadata for {}", file.path)};
      return false;
    }
    // 4. Declared once; refused before the second one is read.
    if (!verified.try_emplace(file.path, file).second) {
      refused = Error{fmt::format("duplicate audio file declaration: {}", file.path)};
      return false;
    }
    // 5. Reached without links.
    auto found = resolve_bank_path(audio_root, file.path);
    if (!found) {
      refused = std::move(found.error());
      return false;
    }
    resolved[i].emplace(std::move(*found));
    return true;
  };
  // 6. Checked through the descriptor the resolution opened.
  const auto hash = [&](std::size_t i) {
    checked[i] = verify_bank_file(*resolved[i], files[i].bytes, files[i].sha256, true);
    if (checked[i] && on_verified) on_verified(files[i]);
  };
  std::optional<Error> failed;
  const auto take = [&](std::size_t i) {
    resolved[i].reset();
    if (!checked[i]) {
      failed = std::move(checked[i].error());
      return false;
    }
    // 7. Progress after every eighth file and after the last.
    if (i % 8 == 0 || i + 1 == n) {
      const std::uint64_t percent = kFirstPercent + (i + 1) * (kLastPercent - kFirstPercent) / n;
      progress(static_cast<std::uint8_t>(std::min<std::uint64_t>(percent, kLastPercent)),
               "hashing pinned Salamander audio");
    }
    return true;
  };
  run_in_order(n, in_order_window(), admit, hash, take);
  if (failed) return tl::unexpected(std::move(*failed));
  if (refused) return tl::unexpected(std::move(*refused));

  // 8. The declared files are exactly the default program's samples.
  const bool same_set = verified.size() == program.samples.size() &&
                        std::equal(verified.begin(), verified.end(), program.samples.begin(),
                                   [](const auto& entry, const std::string& sample) { return entry.first == sample; });
  if (!same_set) return fail("audio files must exactly equal the default program's 641 samples");

  // 9. Every region's file admits the region's category.
  for (const RegionDescriptor& region : program.regions) {
    const auto found = verified.find(region.sample);
    if (found == verified.end()) return fail(fmt::format("region sample is undeclared: {}", region.sample));
    const auto& categories = found->second.categories;
    if (std::find(categories.begin(), categories.end(), region.category) == categories.end()) {
      return fail(fmt::format("file category metadata does not include {} for {}", region.category, region.sample));
    }
  }
  return verified;
}

}  // namespace tambrelo
