#pragma once
// Opening a sample file for decoding, shared by the prefix decoder and the
// tail decoder, which report the same stages in their own words.

#include <filesystem>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "tambrelo/decode/decode_source.hpp"
#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"

namespace tambrelo::piano_detail {

struct SampleOpenFailure {
  enum class Stage : std::uint8_t { File, Probe, NoTrack, Mismatch, Decoder };
  Stage stage = Stage::File;
  std::string text;    // File, Probe, Decoder: the cause
  TrackInfo declared;  // Mismatch: what the container declares
};

// Opens and probes the file, takes its default track, compares what the
// container declares (undeclared values are not compared) and creates the
// decoder, in that order.
tl::expected<std::unique_ptr<DecodeSource>, SampleOpenFailure> open_sample(const DecodeBackend& backend,
                                                                           const std::filesystem::path& path,
                                                                           const AssetMetadata& metadata);

// A decoded block that contradicts the declared rate or channel count.
inline bool block_mismatches(const DecodedBlock& block, const AssetMetadata& metadata) noexcept {
  return block.sample_rate != metadata.sample_rate || block.channels != metadata.channels;
}

}  // namespace tambrelo::piano_detail
