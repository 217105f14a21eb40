/*
 * Drives the parameter probe of a recording instrument through its refusals and then through its
 * answers. The tests share a fixture that holds the instrument and one wide answer; a query names
 * a note and fills some slots, and the probe writes its result into the answer passed to it. A
 * probe succeeds here once a note has been started and a block rendered, so the tests walk the
 * instrument through those states in that order.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/modular_instrument_fixture.hpp"

namespace tambrelo {
namespace {

using test::RecordingInstrument;
using test::RecordingVoice;
namespace refusal = probe_refusal;

class InstrumentProbe : public ::testing::Test {
 protected:
  // Node 2 (row 1) holds one value; the patch's values are those of two
  // constants at their defaults.
  InstrumentProbe() : instrument_(test::recording_instrument(test::two_constants_patch())) {}

  // Slot 1 is filled and slot 0 stays empty, which lets a test see that an answer keeps its slot's
  // index and that an unasked slot is reported as not present.
  ParameterQuery query_for(VoiceSelector note) const {
    ParameterQuery query;
    query.note = note;
    query.slots[1] = ParameterAddress::column(NodeId{2}, 0);
    return query;
  }
  // The block has to follow the note: a probe of a voice that has not rendered yet is refused with
  // kNotRendered.
  void play_and_render() {
    instrument_.note_on(60, 0.0f, 0.5f);
    std::vector<float> left(16), right(16);
    instrument_.render(left, right);
  }
  // The reference reaches the live voice, so what a test writes through it shows in the next
  // probe.
  RecordingVoice& voice0() { return instrument_.bank().poly().voice(0); }

  // Declared ahead of instrument_, so it is constructed before the instrument and destroyed after
  // it.
  test::RecordingSettingsScope settings_;
  RecordingInstrument instrument_;
  ParameterAnswer answer_;
};

TEST_F(InstrumentProbe, RefusalsInTheirOrder) {
  // 1: nothing asked
  ParameterQuery empty;
  EXPECT_EQ(instrument_.probe_parameter_wide(empty, answer_).error(), refusal::kNoAddress);
  // 2 with the slot: a node the patch lacks, a column beyond the node's, a
  // code its catalogue lacks
  struct Case {
    ParameterAddress address;
    std::size_t slot;
  };
  const Case unresolved[] = {{ParameterAddress::column(NodeId{9}, 0), 3},
                             {ParameterAddress::column(NodeId{2}, 40), 0},
                             {ParameterAddress::code(NodeId{1}, 250), 7}};
  for (const Case& c : unresolved) {
    // No note is playing yet, so these cases also show that addresses are resolved before the note
    // is looked up. Slot 1 stays valid beside the bad address, and the slot reported must be the
    // bad one, whether it lies before slot 1 (0) or after it (3 and 7).
    ParameterQuery q = query_for(VoiceSelector::latest());
    q.slots[c.slot] = c.address;
    const auto refused = instrument_.probe_parameter_wide(q, answer_);
    ASSERT_FALSE(refused) << c.slot;
    // This error carries a slot along with its code, so the two are taken apart; the other
    // refusals are compared whole.
    EXPECT_EQ(refusal::code_of(refused.error()), refusal::kUnresolvedAddress);
    EXPECT_EQ(refusal::slot_of(refused.error()), c.slot);
  }
  // 3: no note playing
  EXPECT_EQ(instrument_.probe_parameter_wide(query_for(VoiceSelector::latest()), answer_).error(), refusal::kNoNote);
  // 4: the note's voice has not rendered yet
  instrument_.note_on(60, 0.0f, 0.5f);
  EXPECT_EQ(instrument_.probe_parameter_wide(query_for(VoiceSelector::latest()), answer_).error(),
            refusal::kNotRendered);
  // Note 60 was started without an identity, so asking for identity 4 finds no note, although the
  // latest note does exist.
  EXPECT_EQ(instrument_.probe_parameter_wide(query_for(VoiceSelector::identity(4)), answer_).error(), refusal::kNoNote);
  // 5: its runtime exposes nothing
  std::vector<float> left(16), right(16);
  instrument_.render(left, right);
  voice0().observable = false;
  EXPECT_EQ(instrument_.probe_parameter_wide(query_for(VoiceSelector::latest()), answer_).error(),
            refusal::kNotObservable);
  CompactParameterAnswer compact;
  EXPECT_EQ(instrument_.probe_parameter(query_for(VoiceSelector::latest()), compact).error(), refusal::kNotObservable);
}

TEST_F(InstrumentProbe, AnswersWithTheVoicesValuesAndTheRows) {
  play_and_render();
  voice0().set_parameter(1, 0, ParameterValue::binary32(0.25f));
  // The modulated value expected below is 0.25 + 0.5 = 0.75. These numbers are exact in binary, so
  // plain equality holds in both widths.
  voice0().modulation = 0.5;
  ASSERT_TRUE(instrument_.probe_parameter_wide(query_for(VoiceSelector::latest()), answer_));
  EXPECT_EQ(answer_.note.identified, 0);
  EXPECT_EQ(answer_.note.note, 60u);
  EXPECT_EQ(answer_.note.held, 1);
  EXPECT_EQ(answer_.note_counter, voice0().note_counter());
  EXPECT_EQ(answer_.rate_class, 0);
  EXPECT_EQ(answer_.slots[0].present, 0);
  const ProbedParameter& p = answer_.slots[1];
  EXPECT_EQ(p.present, 1);
  EXPECT_EQ(p.smoothed.value, 0.25);
  EXPECT_EQ(p.smoothed.value32, 0.25f);
  EXPECT_EQ(p.modulated, 0.75);
  // Base and effective values are checked against the instrument's own rows, at row 1 and column
  // 0, and not against the voice.
  EXPECT_EQ(p.base, instrument_.base_values()[1].at(0));
  EXPECT_EQ(p.effective, instrument_.effective_values()[1].at(0));
  // Slot 4 narrows the same answer.
  CompactParameterAnswer compact;
  ASSERT_TRUE(instrument_.probe_parameter(query_for(VoiceSelector::latest()), compact));
  EXPECT_EQ(compact.slots[1].present, 1);
  EXPECT_EQ(compact.slots[1].smoothed, 0.25f);
  EXPECT_EQ(compact.slots[1].modulated, 0.75f);
  EXPECT_EQ(compact.slots[1].base, p.base.narrow());
  EXPECT_EQ(compact.note.note, 60u);
  // A released note is reported so.
  instrument_.note_off(60);
  // No block is rendered after the note-off, so voice 0 can still be probed and its held flag has
  // already dropped.
  ASSERT_TRUE(instrument_.probe_parameter_wide(query_for(VoiceSelector::index(0)), answer_));
  EXPECT_EQ(answer_.note.held, 0);
}

TEST_F(InstrumentProbe, FindsAnIdentifiedNote) {
  // The identity 41 differs from the trailing 64 on purpose of the check below: the answer's note
  // must carry the identity.
  ASSERT_TRUE(instrument_.identified_event(IdentifiedEvent::make_start({{}, 41, 0.0f, 0.5f, 64})));
  std::vector<float> left(8), right(8);
  instrument_.render(left, right);
  ASSERT_TRUE(instrument_.probe_parameter_wide(query_for(VoiceSelector::identity(41)), answer_));
  EXPECT_EQ(answer_.note.identified, 1);
  EXPECT_EQ(answer_.note.note, 41u);
}

}  // namespace
}  // namespace tambrelo
