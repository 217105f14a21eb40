/*
 * Replays prepared decode steps in place of a real decoder. The backend looks up a path's script
 * and opens a source on it; each source shares the immutable script and the backend's counters but
 * has its own read cursor, so several can read one path independently. Ramp helpers build scripts
 * whose sample values reveal their frame.
 */
#include "support/scripted_decoder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tambrelo::test {
namespace {

class ScriptedSource final : public DecodeSource {
 public:
  ScriptedSource(std::shared_ptr<const ScriptedFile> file, std::shared_ptr<ScriptedDecodeBackend::Counters> counters)
      : file_(std::move(file)), counters_(std::move(counters)) {}

  std::optional<TrackInfo> default_track() const override { return file_->track; }

  tl::expected<void, std::string> create_decoder() override {
    if (file_->creation_error) return tl::unexpected(*file_->creation_error);
    return {};
  }

  DecodeStep next() override {
    DecodeStep step;
    // The cursor stays at the end, so further reads keep returning end of stream and leave the
    // step counter alone.
    if (at_ >= file_->steps.size()) {
      step.kind = DecodeStepKind::EndOfStream;
      return step;
    }
    // The cursor and counter advance before the throw, so a raising step counts as read and the
    // next call goes on to the step after it.
    const ScriptedStep& s = file_->steps[at_++];
    counters_->steps.fetch_add(1);
    if (s.raises) throw std::runtime_error("scripted decoder exception");
    step.kind = s.kind;
    step.error = s.error;
    if (s.kind == DecodeStepKind::Frames) {
      // The block points into the script's own sample arrays, which file_ keeps alive. The pointer
      // list is reused, so a block's planes hold only until the next Frames step.
      planes_.clear();
      for (const auto& plane : s.planes) planes_.push_back(plane.data());
      step.block.sample_rate = s.sample_rate;
      step.block.channels = static_cast<std::uint32_t>(s.planes.size());
      // The first plane sets the length for the whole block, so all planes of a step need at least
      // that many samples.
      step.block.frames = s.planes.empty() ? 0 : s.planes[0].size();
      step.block.planes = planes_.data();
    }
    return step;
  }

  // Only counts the call: the cursor does not move, so reading resumes at the next step.
  void reset() override { counters_->resets.fetch_add(1); }

 private:
  std::shared_ptr<const ScriptedFile> file_;
  std::shared_ptr<ScriptedDecodeBackend::Counters> counters_;
  std::size_t at_ = 0;
  std::vector<const float*> planes_;
};

}  // namespace

float ramp_sample(std::uint32_t channel, std::uint64_t frame) noexcept {
  const float v = static_cast<float>(frame) / 65536.0f;
  return channel == 1 ? -v : v;
}

ScriptedStep ScriptedStep::ramp(std::uint32_t sample_rate, std::uint32_t channels, std::uint64_t first,
                                std::uint64_t count) {
  ScriptedStep step;
  step.sample_rate = sample_rate;
  step.planes.assign(channels, std::vector<float>(count));
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint64_t i = 0; i < count; ++i) step.planes[c][i] = ramp_sample(c, first + i);
  }
  return step;
}

ScriptedStep ScriptedStep::of(DecodeStepKind kind, std::string error) {
  ScriptedStep step;
  step.kind = kind;
  step.error = std::move(error);
  return step;
}

ScriptedStep ScriptedStep::raising() {
  ScriptedStep step;
  step.raises = true;
  return step;
}

ScriptedFile ramp_file(std::uint32_t sample_rate, std::uint32_t channels, std::uint64_t total,
                       std::uint64_t block_frames) {
  ScriptedFile file;
  file.track = TrackInfo{sample_rate, static_cast<std::uint16_t>(channels)};
  // The last block takes what is left: 2500 frames in blocks of 1024 give 1024, 1024 and 452.
  // block_frames must be above zero or the loop cannot advance.
  for (std::uint64_t at = 0; at < total; at += block_frames) {
    file.steps.push_back(ScriptedStep::ramp(sample_rate, channels, at, std::min(block_frames, total - at)));
  }
  return file;
}

void ScriptedDecodeBackend::add(const std::filesystem::path& path, ScriptedFile file) {
  // Adding a path again replaces its script for later opens; sources already open keep the old
  // one.
  files_[path] = std::make_shared<const ScriptedFile>(std::move(file));
}

tl::expected<std::unique_ptr<DecodeSource>, OpenFailure> ScriptedDecodeBackend::open(
    const std::filesystem::path& path) const {
  auto it = files_.find(path);
  if (it == files_.end()) {
    return tl::unexpected(OpenFailure{OpenFailure::Stage::File, ENOENT, std::strerror(ENOENT)});
  }
  // Counts opens that then fail the probe, but not paths without a script.
  counters_->opens.fetch_add(1);
  if (it->second->probe_error)
    return tl::unexpected(OpenFailure{OpenFailure::Stage::Probe, 0, *it->second->probe_error});
  return std::unique_ptr<DecodeSource>(std::make_unique<ScriptedSource>(it->second, counters_));
}

}  // namespace tambrelo::test
