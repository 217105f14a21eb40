/*
 * Checks two places where a modular instrument meets the engine. A settings record is packed into
 * an instrument event, sent from the owner side as a command and taken up while the audio side
 * renders a block; the scripted instrument on the track then shows what arrived. The second test
 * asks for the voice count of specs built from a mono and a poly patch.
 */
#include <bit>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "../engine/engine_rig.hpp"
#include "../engine/runtime_rig.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"

namespace tambrelo {
namespace {

// A whole settings record behind its control-event sub-kind (0: override off).
struct SettingsEvent {
  std::uint64_t sub_kind = 0;
  PerformanceSettings settings;
};

TEST(ModularProgramInEngine, AWholeSettingsRecordArrivesByteForByte) {
  PerformanceSettings settings = PerformanceSettings::from_state(
      {7.0f, 90.0f, 0.25f, 400.0f, 0.5f, 1.5f}, MonoSettings{kGlideLawLinear, 30.0f, 40.0f, 1, 0, 1, 2},
      {std::nullopt, 2.0f, -15.0f}, std::nullopt, 440.0);
  ASSERT_TRUE(settings.set_field(19, 432.0));
  ASSERT_TRUE(settings.set_field(11, 2.0));
  const InstrumentEvent sent = InstrumentEvent::make(InstrumentEventKind::Modular, SettingsEvent{0, settings});

  auto rig = test::make_engine({test::Script{}});
  // The reference is taken before the engine moves into the runtime and is read again after
  // rendering.
  auto& instrument = rig.track(0);
  test::Runtime rt = test::make_runtime(std::move(*rig.engine));
  ASSERT_TRUE(rt.owner().try_send(EngineCommand::instrument(0, sent)));
  test::Stereo out(256);
  rt.audio().render_stereo(out.left, out.right);

  const std::optional<InstrumentEvent> got = instrument.last_event();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, sent.kind);
  EXPECT_EQ(std::memcmp(got->payload.data(), sent.payload.data(), sent.payload.size()), 0);
  const SettingsEvent read = got->read<SettingsEvent>();
  // Comparing bits lets a NaN match itself and tells 0.0 from -0.0, neither of which == would do.
  for (std::size_t field = 0; field < 20; ++field) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read.settings.field(field)),
              std::bit_cast<std::uint64_t>(settings.field(field)))
        << field;
  }
  EXPECT_EQ(read.settings.field(19), 432.0);
  EXPECT_EQ(read.settings.field(12), 30.0);
}

TEST(ModularProgramInEngine, VoiceCountFollowsThePatchsVoiceMode) {
  auto mono = test::ProgramBuilder()
                  .signals(2)
                  .node(1, NodeKind::Output{})
                  .outputs(NodeId{1}, 0, 2)
                  .mono(MonoSettings{})
                  .build();
  auto poly = test::ProgramBuilder().signals(2).node(1, NodeKind::Output{}).outputs(NodeId{1}, 0, 2).build();
  ASSERT_TRUE(mono && poly);
  struct Case {
    const SharedBlock<ModularProgram>* program;
    std::uint64_t polyphony, voices;
  };
  // A mono patch has one voice whatever is asked. On a poly patch 0 means 16, 200 is cut to 64 and
  // 5 stays 5.
  for (const Case c :
       {Case{&*mono, 0, 1}, Case{&*mono, 48, 1}, Case{&*poly, 0, 16}, Case{&*poly, 200, 64}, Case{&*poly, 5, 5}}) {
    const InstrumentSpec spec{InstrumentSpec::Modular{c.program->clone(), c.polyphony}};
    EXPECT_EQ(instrument_voice_count(spec), c.voices) << c.polyphony;
  }
}

}  // namespace
}  // namespace tambrelo
