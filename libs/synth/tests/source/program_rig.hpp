/*
 * Builds the source programs and publication requests that tests hand to a SourceProgramRuntime. A
 * program comes with a timeline that already agrees with it, and a request carries the shared
 * identity.
 */
#pragma once
// Source programs and publications for the tests.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tambrelo/synth/source/source_program.hpp"

namespace tambrelo::test {

inline constexpr std::array<std::uint64_t, 2> kIdentity{7, 9};

inline EngineCommand note_on(std::uint8_t key, std::uint8_t track) {
  return EngineCommand::track_event(track, TrackEvent::note_on(key, 0.0f, 0.8f));
}

// A program owning `tracks` with a timeline of one note per owned track at frame 0.
inline std::unique_ptr<SourceProgram> program_for(std::vector<std::uint8_t> tracks,
                                                  std::uint64_t events_per_track = 1) {
  auto timeline = std::make_shared<SourceTimeline>();
  timeline->identity = 42;
  timeline->pass_length = 1000;
  for (std::uint8_t t : tracks) {
    for (std::uint64_t e = 0; e < events_per_track; ++e) timeline->first_pass.push_back({note_on(60, t), e});
  }
  // Events were added track by track. A stable sort by frame keeps the tracks in the given order
  // within a frame: track 0 at 0, track 1 at 0, track 0 at 1, track 1 at 1.
  std::stable_sort(timeline->first_pass.begin(), timeline->first_pass.end(),
                   [](const auto& a, const auto& b) { return a.frame < b.frame; });
  auto program = std::make_unique<SourceProgram>();
  program->owned_tracks = tracks;
  program->track_generations.assign(tracks.size(), 0);
  program->timeline = std::move(timeline);
  // The same value as the timeline's identity above; change both together.
  program->cursor_identity = 42;
  program->callback_frames = 256;
  return program;
}

inline SourcePublication publication(SourcePublication::Kind kind, std::uint64_t expected,
                                     std::unique_ptr<SourceProgram> program = nullptr) {
  SourcePublication p;
  p.identity = kIdentity;
  p.expected_generation = expected;
  p.kind = kind;
  p.program = std::move(program);
  return p;
}

}  // namespace tambrelo::test
