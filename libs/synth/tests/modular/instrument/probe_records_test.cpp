#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "tambrelo/synth/modular/modular_services.hpp"

namespace tambrelo {
namespace {

// The engine passes only the 16-bit reason on, so an unresolved slot's index
// must survive in it for every slot, and never be read as another code.
TEST(ProbeRefusal, UnresolvedSlotTravelsInTheReason) {
  for (std::size_t slot = 0; slot < kProbeSlots; ++slot) {
    const ProbeRefusal r = probe_refusal::unresolved(slot);
    EXPECT_EQ(probe_refusal::code_of(r), probe_refusal::kUnresolvedAddress) << slot;
    EXPECT_EQ(probe_refusal::slot_of(r), slot);
  }
  EXPECT_EQ(probe_refusal::slot_of(probe_refusal::kNotObservable), 0);
}

// Slot 4's answer is slot 5's rounded to nearest; the binary32 smoother value,
// the note and the counter pass unchanged, empty slots stay empty.
TEST(CompactParameterAnswer, NarrowsEveryWideValueToNearest) {
  ParameterAnswer wide;
  wide.note = {1, 1, 0x1234'5678'9ABCull};
  wide.note_counter = 41;
  wide.rate_class = 2;
  const double third = 1.0 / 3.0;
  wide.slots[2] = {1, {third, 0.25f, 1}, -third, ParameterValue::binary64(1e-50), ParameterValue::binary32(0.75f)};

  const CompactParameterAnswer c = CompactParameterAnswer::narrowed(wide);
  EXPECT_EQ(c.note.identified, 1);
  EXPECT_EQ(c.note.held, 1);
  EXPECT_EQ(c.note.note, 0x1234'5678'9ABCull);
  EXPECT_EQ(c.note_counter, 41u);
  EXPECT_EQ(c.rate_class, 2);
  const CompactProbedParameter& s = c.slots[2];
  EXPECT_EQ(s.present, 1);
  EXPECT_EQ(s.has_smoothed32, 1);
  EXPECT_EQ(s.smoothed, static_cast<float>(third));
  EXPECT_EQ(s.smoothed32, 0.25f);
  EXPECT_EQ(s.modulated, -static_cast<float>(third));
  EXPECT_EQ(s.base, 0.0f);  // below binary32's range
  EXPECT_EQ(s.effective, 0.75f);
  for (std::size_t i : {0u, 1u, 3u, 7u}) EXPECT_EQ(c.slots[i].present, 0) << i;
}

}  // namespace
}  // namespace tambrelo
