#pragma once
// A modular patch heard as a user hears it: the patch on a track of the
// engine (the factory's kind 3 in its note adapter), notes sent as the
// product sends them, rendered offline at 48 kHz; and the figures the sound
// tests read from the result.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "../../engine/runtime_rig.hpp"
#include "support/instrument_probe.hpp"
#include "support/program_builder.hpp"
#include "support/wav_file.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"

namespace tambrelo::test {

inline constexpr std::uint32_t kSoundRate = 48'000;
// 5 ms: events land on these block starts.
inline constexpr std::size_t kSoundBlock = 240;

struct TimedNote {
  double seconds;
  TrackEvent event;
};

inline std::size_t frame_at(double seconds) { return static_cast<std::size_t>(std::lround(seconds * kSoundRate)); }

// `seconds` of the patch's track, each event sent before the block that
// starts nearest its time.
inline Rendered render_patch(const ModularProgram& program, const std::vector<TimedNote>& events, double seconds,
                             std::uint64_t polyphony = 8) {
  EngineConfig config;
  TrackSpec track;
  track.instrument = InstrumentSpec{
      InstrumentSpec::Modular{SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(program)), polyphony}};
  config.tracks.push_back(std::move(track));
  auto engine = build_engine(static_cast<float>(kSoundRate), std::move(config), nullptr);
  EXPECT_TRUE(engine.has_value());
  if (!engine) return {};
  Runtime runtime = make_runtime(std::move(*engine));
  const std::size_t blocks = frame_at(seconds) / kSoundBlock;
  Rendered out{std::vector<float>(blocks * kSoundBlock), std::vector<float>(blocks * kSoundBlock)};
  std::size_t next = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    while (next < events.size() && frame_at(events[next].seconds) / kSoundBlock <= b) {
      EXPECT_TRUE(runtime.owner().try_send(EngineCommand::track_event(0, events[next].event)));
      ++next;
    }
    runtime.audio().render_stereo(std::span(out.left).subspan(b * kSoundBlock, kSoundBlock),
                                  std::span(out.right).subspan(b * kSoundBlock, kSoundBlock));
  }
  return out;
}

// Written into the build tree for listening.
inline void write_sound(const std::string& name, const Rendered& out) {
  const std::filesystem::path dir = std::filesystem::path(TAMBRELO_SYNTH_SOUND_DIR) / "modular-sounds";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_float_wav(dir / (name + ".wav"), out.left, out.right, static_cast<int>(kSoundRate))) << name;
}

inline std::span<const float> stretch(const std::vector<float>& x, double from, double to) {
  return std::span(x).subspan(frame_at(from), frame_at(to) - frame_at(from));
}

inline double rms(std::span<const float> x) {
  double sum = 0.0;
  for (const float s : x) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// The amplitude of the component at `hz` (Hann window, so a lone sinusoid's
// peak reads true when the stretch holds many periods).
inline double amplitude_at(std::span<const float> x, double hz) {
  const auto n = static_cast<double>(x.size());
  double re = 0.0;
  double im = 0.0;
  const double w = 2.0 * std::numbers::pi * hz / kSoundRate;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i);
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n);
    re += window * x[i] * std::cos(w * t);
    im -= window * x[i] * std::sin(w * t);
  }
  return 2.0 * std::hypot(re, im) / (0.5 * n);
}

// The largest step between neighbouring samples: a click shows as a step far
// above what the sound's own slope gives.
inline float largest_step(std::span<const float> x) {
  float step = 0.0f;
  for (std::size_t i = 1; i < x.size(); ++i) step = std::max(step, std::fabs(x[i] - x[i - 1]));
  return step;
}

// A node at `slot` with its values.
inline void place(ProgramBuilder& b, std::uint32_t id, NodeKind kind, std::vector<InputSlot> inputs, std::size_t slot,
                  std::initializer_list<std::pair<std::size_t, float>> values = {}) {
  b.node(id, kind).inputs(NodeId{id}, std::move(inputs)).outputs(NodeId{id}, slot, kernel_taps(kind));
  for (const auto& [column, x] : values) b.value(NodeId{id}, column, ParameterValue::binary32(x));
}

// `slot` on both channels through an output node at `first`, under the
// amplitude envelope.
inline ModularProgram played(ProgramBuilder& b, std::size_t slot, std::size_t first,
                             const AmplitudeSettings& amplitude) {
  place(b, 99, NodeKind::Output{}, {wire(slot), wire(slot)}, first, {{0, 1.0f}});
  return b.signals(first + 2).amplitude(amplitude).build_program().value();
}

// Rendered, written for listening, finite and audible with its peak at most
// `ceiling`.
inline Rendered heard(const std::string& name, const ModularProgram& program, const std::vector<TimedNote>& events,
                      double seconds, float ceiling = 0.5f) {
  Rendered out = render_patch(program, events, seconds);
  write_sound(name, out);
  EXPECT_TRUE(all_finite(out.left) && all_finite(out.right)) << name;
  EXPECT_GT(peak_abs(out.left), 0.01f) << name;
  EXPECT_LE(peak_abs(out.left), ceiling) << name;
  return out;
}

// A note of `key` at full velocity from `from` to `to` seconds.
inline std::vector<TimedNote> hold(std::uint8_t key, double from, double to) {
  return {{from, TrackEvent::note_on(key, 0.0f, 1.0f)}, {to, TrackEvent::note_off(key)}};
}

}  // namespace tambrelo::test
