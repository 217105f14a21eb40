/*
 * Tests the arithmetic of work accounting and the admission decisions built on it. The first tests
 * cover scaling a model, checking it against per-counter limits and summing measured work. The
 * rest put a BudgetedInstrument around a scripted instrument and compare what reaches the inner
 * one with the wrapper's refusal counts, for plain notes, identified notes and the calls it does
 * not pass on.
 */
#include <limits>

#include <gtest/gtest.h>

#include "support/scripted_instrument.hpp"
#include "tambrelo/synth/engine/budgeted_instrument.hpp"
#include "tambrelo/synth/engine/work_budget.hpp"

namespace tambrelo {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Counters that are not listed keep their default value, and an index given twice keeps the last
// value.
WorkModel model_of(std::initializer_list<std::pair<std::size_t, std::uint64_t>> counters) {
  WorkModel m;
  for (auto [i, v] : counters) m.counters[i] = v;
  return m;
}

TEST(WorkModel, TimesSaturates) {
  // Doubling 2^63 gives 2^64, one more than 64 bits can hold, so counter 7 has to stop at the
  // maximum while counter 0 simply becomes 6.
  const WorkModel m = model_of({{0, 3}, {7, std::uint64_t{1} << 63}});
  EXPECT_EQ(m.times(0), WorkModel{});
  const WorkModel twice = m.times(2);
  EXPECT_EQ(twice.counters[0], 6u);
  EXPECT_EQ(twice.counters[7], kMax);
}

TEST(WorkBudget, ReportsTheFirstCounterThatFails) {
  WorkBudget budget;
  budget.limits[2] = 10;
  budget.limits[5] = 4;
  EXPECT_TRUE(budget.check(model_of({{2, 10}, {5, 4}, {9, kMax}})).within());  // equal passes; 9 unlimited
  EXPECT_EQ(budget.check(model_of({{2, 11}})), (BudgetCheck{BudgetCheck::Kind::Exceeded, 2, 10, 11}));
  // Counters 2 and 5 are both over their limits here; the lower index is the one reported, with
  // its limit and the value found.
  EXPECT_EQ(budget.check(model_of({{2, 11}, {5, 5}})), (BudgetCheck{BudgetCheck::Kind::Exceeded, 2, 10, 11}));
}

TEST(RenderWork, AccumulateSaturatesAndKeepsTheOverflowFlag) {
  RenderWork total;
  // Adding 2 to the maximum less 1 passes the top by one, which must clamp the sum and raise the
  // flag.
  total.counters[5] = kMax - 1;
  RenderWork other;
  other.counters[5] = 2;
  other.counters[6] = 1;
  RenderWork::accumulate(total, other);
  EXPECT_EQ(total.counters[5], kMax);
  EXPECT_EQ(total.counters[6], 1u);
  EXPECT_EQ(total.overflow, 1);
  // Adding empty work overflows nothing, so a flag that merely mirrored the latest addition would
  // drop back to 0 here.
  RenderWork::accumulate(total, RenderWork{});
  EXPECT_EQ(total.overflow, 1);
}

TEST(RenderWork, PhaseWorkWidensInDeclaredOrder) {
  PhaseMixtureWork record;
  record.candidate_panels = 4;
  // A value beyond 32 bits: added twice it must come out as 2^41, which a narrower step on the way
  // would lose.
  record.zero_components = std::uint64_t{1} << 40;
  record.reader_moment_fallbacks = 9;
  RenderWork total;
  RenderWork::add_phase_work(total, record);
  RenderWork::add_phase_work(total, record);
  // Counter 0 goes up by one per record, so two calls give 2; the record's own fields start at
  // counter 1, where 4 + 4 gives 8.
  EXPECT_EQ(total.counters[0], 2u);
  EXPECT_EQ(total.counters[1], 8u);
  EXPECT_EQ(total.counters[11], std::uint64_t{1} << 41);
  EXPECT_EQ(total.counters[32], 18u);
  EXPECT_EQ(total.overflow, 0);
}

// ---- admission ------------------------------------------------------------------

struct AdmissionCase {
  const char* name;
  test::Script script;
  std::uint64_t sounding = 0;  // keys 40.. already sounding in the inner instrument
  std::uint8_t key = 60;
  float velocity = 0.8f;
  // Voices sounding elsewhere; they count towards the cap together with those of the inner
  // instrument.
  std::uint64_t other_voices = 0;
  std::uint64_t cap = 8;
  bool forwarded = true;
  std::uint32_t refused = 0;
};

test::Script mono() {
  test::Script s;
  s.mono = true;
  return s;
}
test::Script no_restrike() {
  test::Script s;
  s.restrike = false;
  return s;
}

TEST(BudgetedInstrument, AdmitsAndRefusesNoteOnsInOrder) {
  // At the cap means 1 sounding + 7 others = 8 against a cap of 8. The rows that still pass there
  // are those where the velocity amounts to zero, the instrument is mono, or the key is already
  // sounding and can be restruck.
  const AdmissionCase cases[] = {
      {"under the cap", {}, 0, 60, 0.8f, 6, 8, true, 0},
      {"at the cap", {}, 1, 60, 0.8f, 7, 8, false, 1},
      {"velocity 0 passes at the cap", {}, 1, 60, 0.0f, 7, 8, true, 0},
      {"NaN velocity passes at the cap", {}, 1, 60, NAN, 7, 8, true, 0},
      {"velocity 0.003 is byte 0", {}, 1, 60, 0.003f, 7, 8, true, 0},
      {"a mono voice takes it past the cap", mono(), 1, 60, 0.8f, 7, 8, true, 0},
      {"a restrike of a sounding key", {}, 1, 40, 0.8f, 7, 8, true, 0},
      {"no restrike for this instrument", no_restrike(), 1, 40, 0.8f, 7, 8, false, 1},
  };
  for (const auto& c : cases) {
    test::ScriptedInstrument inner(c.script);
    // Played straight into the inner instrument, so the setup notes skip the admission check and
    // cannot add to the refusal count.
    for (std::uint64_t k = 0; k < c.sounding; ++k) inner.note_on(static_cast<std::uint8_t>(40 + k), 0.0f, 1.0f);
    // Without this the setup notes would remain in the call list and a refused note would look
    // forwarded.
    inner.clear_calls();
    BudgetedInstrument wrapper(inner, std::nullopt, c.other_voices, c.cap);
    wrapper.note_on(c.key, 5.0f, c.velocity);
    EXPECT_EQ(!inner.calls().empty(), c.forwarded) << c.name;
    EXPECT_EQ(wrapper.refused(), c.refused) << c.name;
    // No estimate was given, so a refusal can only come from the voice cap.
    EXPECT_EQ(wrapper.refused_for_work(), 0u) << c.name;
  }
}

// The cap of 100 is far above the voices used, which leaves the work limit as the only reason to
// refuse.
TEST(BudgetedInstrument, WorkBudgetRefusesOneUnitOverTheLimit) {
  test::ScriptedInstrument inner;
  inner.note_on(30, 0.0f, 1.0f);  // one voice sounding
  BudgetEstimate estimate;
  estimate.budget.limits[3] = 30;
  estimate.base.counters[3] = 10;
  estimate.model.counters[3] = 10;  // base + model x 2 = 30: within
  BudgetedInstrument fits(inner, estimate, 0, 100);
  fits.note_on(31, 0.0f, 1.0f);
  EXPECT_TRUE(inner.is_key_sounding(31));
  EXPECT_EQ(fits.refused(), 0u);

  // Now two voices: 10 + 10 x 3 = 40 > 30. The estimate stays fixed for the
  // wrapper's life, while its own admitted voices count.
  BudgetedInstrument over(inner, estimate, 0, 100);
  over.note_on(32, 0.0f, 1.0f);
  EXPECT_FALSE(inner.is_key_sounding(32));
  EXPECT_EQ(over.refused(), 1u);
  // A refusal for work shows in both counts: the total and the one kept for work.
  EXPECT_EQ(over.refused_for_work(), 1u);
}

TEST(BudgetedInstrument, IdentifiedStartsNeedAnAcceptingInstrumentAndAFreeIdentity) {
  const auto start = [](std::uint64_t id, float velocity) {
    NoteStart s;
    s.identity = id;
    s.velocity = velocity;
    s.key = 60;
    return IdentifiedEvent::make_start(s);
  };
  {
    test::ScriptedInstrument inner;  // does not accept identified notes
    BudgetedInstrument wrapper(inner, std::nullopt, 0, 100);
    EXPECT_FALSE(wrapper.identified_event(start(7, 0.9f)));
    // The start was turned down by the wrapper itself, before the inner instrument saw it.
    EXPECT_TRUE(inner.calls().empty());
    // An end is always forwarded (and answered by the inner instrument).
    EXPECT_FALSE(wrapper.identified_event(IdentifiedEvent::make_end(7)));
    EXPECT_EQ(inner.calls().size(), 1u);
  }
  test::Script accepting;
  accepting.accepts_identified = true;
  test::ScriptedInstrument inner(accepting);
  BudgetedInstrument wrapper(inner, std::nullopt, 0, 2);
  EXPECT_TRUE(wrapper.identified_event(start(7, 0.9f)));
  EXPECT_FALSE(wrapper.identified_event(start(7, 0.9f)));  // already held
  // A duplicate identity returns false without counting as a refusal; only the capped start below
  // raises the count.
  EXPECT_EQ(wrapper.refused(), 0u);
  wrapper.note_on(61, 0.0f, 1.0f);                         // 2 voices now
  EXPECT_FALSE(wrapper.identified_event(start(8, 0.9f)));  // the cap
  EXPECT_EQ(wrapper.refused(), 1u);
  EXPECT_TRUE(wrapper.identified_event(start(9, 0.0f)));  // velocity byte 0 passes unchecked
}

// Latency and the work model come through from the inner instrument, whereas the staged view is
// null and a transport sync stops at the wrapper.
TEST(BudgetedInstrument, DefaultsInsteadOfForwardingTheStagingAndTransportSlots) {
  test::Script s;
  s.latency = 12.0f;
  s.work_model = model_of({{0, 1}});
  test::ScriptedInstrument inner(s);
  BudgetedInstrument wrapper = BudgetedInstrument::forwarding(inner);
  EXPECT_EQ(wrapper.latency_frames(), 12.0f);
  EXPECT_EQ(wrapper.describe(), s.work_model);
  EXPECT_EQ(wrapper.as_staged(), nullptr);
  wrapper.sync_transport(Transport{});
  EXPECT_FALSE(inner.last_transport().has_value());
}

}  // namespace
}  // namespace tambrelo
