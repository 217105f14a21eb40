#pragma once
// Verification of every audio file the manifest declares. A file's samples
// may be decoded once it has passed, and are used only once every file and
// rule has. The result is the only place assembly takes file metadata from.

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "audio/bank/manifest.hpp"
#include "audio/bank/program_regions.hpp"
#include "audio/discovery/discovery_progress.hpp"
#include "tambrelo/base/result.hpp"

namespace tambrelo {

// Declared path to its record, in byte order of the paths; every entry is
// 48000 Hz stereo.
using VerifiedFileMap = std::map<std::string, FileDescriptor>;

// Called with a file's record as soon as its single-file check has passed,
// on whichever thread checked it, at most once per declared path; the load
// may still fail on a later file or rule.
using FileVerified = std::function<void(const FileDescriptor&)>;

// Per file, in manifest order: cancel, path rule, metadata rule, duplicate,
// resolution, single-file check, progress (6 to 44, after every eighth file
// and the last). Then the set rule and the per-region rules. The first
// failure is the result; `audio_root` has passed require_real_directory.
Result<VerifiedFileMap> verify_bank_files(const std::filesystem::path& audio_root,
                                          std::span<const FileDescriptor> files, const DefaultProgramRegions& program,
                                          const DiscoveryProgress& progress, const DiscoveryCancel& cancel,
                                          const FileVerified& verified = {});

// The text after the last "." of the last segment; none (empty) when there
// is no dot or the segment starts with its only dot.
std::string_view path_extension(std::string_view path) noexcept;

}  // namespace tambrelo
