/*
 * Opens a sample and hands over its source only once a default track exists, the declared format
 * agrees with the metadata and a decoder can be created; the first step that fails ends the
 * attempt and names its stage.
 */
#include "sample_open.hpp"

namespace tambrelo::piano_detail {

tl::expected<std::unique_ptr<DecodeSource>, SampleOpenFailure> open_sample(const DecodeBackend& backend,
                                                                           const std::filesystem::path& path,
                                                                           const AssetMetadata& metadata) {
  using Stage = SampleOpenFailure::Stage;
  auto source = backend.open(path);
  if (!source) {
    // A backend error at any stage other than File is reported as Probe, with its text moved into
    // the failure.
    const bool file = source.error().stage == OpenFailure::Stage::File;
    return tl::unexpected(SampleOpenFailure{file ? Stage::File : Stage::Probe, std::move(source.error().text), {}});
  }
  std::optional<TrackInfo> track = (*source)->default_track();
  if (!track) return tl::unexpected(SampleOpenFailure{Stage::NoTrack, {}, {}});
  if ((track->sample_rate && *track->sample_rate != metadata.sample_rate) ||
      (track->channels && *track->channels != metadata.channels)) {
    return tl::unexpected(SampleOpenFailure{Stage::Mismatch, {}, *track});
  }
  if (auto made = (*source)->create_decoder(); !made) {
    return tl::unexpected(SampleOpenFailure{Stage::Decoder, std::move(made.error()), {}});
  }
  return std::move(*source);
}

}  // namespace tambrelo::piano_detail
