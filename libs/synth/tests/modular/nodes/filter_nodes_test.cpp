// The state-variable, ladder and filter-bank nodes in both precisions: key
// tracking, gains, tap layouts and mixes, reset, and their responses against
// the closed forms of their cores.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../filters/tests/response.hpp"
#include "node_fixture.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/nodes/filter_nodes.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::Complex;
constexpr auto kB32 = ControlPrecision::Binary32;
constexpr auto kB64 = ControlPrecision::Binary64;
const float kNan = std::numeric_limits<float>::quiet_NaN();

// A filter node as the plan builds it, binary32 or (`wide`) the binary64 node
// with binary64 controls. Controls are set as targets the smoothers jump to.
struct Rig {
  NodeStorage storage;
  // Decides which dispatcher tick() enters. It has to agree with the law the storage was built
  // for, since a binary64 filter handed to the binary32 dispatcher aborts.
  bool wide = false;
  std::size_t taps = 0;

  // The law picks the arithmetic of the filter and the precision picks the type of its controls,
  // so both are derived from the one flag. A tap_count of 0 asks for the kind's full layout.
  explicit Rig(NodeKind kind, bool precise = false, std::size_t tap_count = 0) : wide(precise) {
    NodeLaws laws;
    laws.filter_precision = precise ? 1 : 0;
    const ControlPrecision precision = precise ? kB64 : kB32;
    storage = test::storage_of(test::node_of(kind, precision, laws), precision);
    taps = tap_count != 0 ? tap_count : test::kernel_taps(kind);
  }

  // Snapping right after the write makes the next tick use the value itself instead of a glide
  // towards it. The rig is returned so that calls can be chained.
  Rig& set(std::size_t column, double value) {
    std::visit([&](auto& rows) { rows.at(column).target = value; }, storage.controls.smoothers);
    storage.controls.snap_to_targets();
    return *this;
  }

  // Short input lists are filled with zeros up to four, while the bank's 18 inputs pass through at
  // their own length. Binary32 taps are widened to double, which is exact, so two narrow nodes can
  // still be compared bit for bit on the result.
  std::vector<double> tick(std::vector<float> inputs, float pitch = 60.0f) {
    inputs.resize(std::max<std::size_t>(inputs.size(), 4), 0.0f);
    if (wide) return test::tick64(storage, inputs, taps, test::signals32(pitch));
    const std::vector<float> out = test::tick32(storage, inputs, taps, test::signals32(pitch));
    return {out.begin(), out.end()};
  }

  // Each tap's response to a unit impulse.
  std::vector<std::vector<double>> impulse(std::size_t frames, float pitch = 60.0f) {
    std::vector<std::vector<double>> h(taps, std::vector<double>(frames));
    for (std::size_t n = 0; n < frames; ++n) {
      const std::vector<double> t = tick({n == 0 ? 1.0f : 0.0f}, pitch);
      for (std::size_t i = 0; i < taps; ++i) h[i][n] = t[i];
    }
    return h;
  }
};

// What key tracking worked out on the last tick: the total shift in semitones, the frequency
// factor 2^(semitones / 12) that follows from it, and the cutoff after scaling and limiting.
struct Tracked {
  double semitones;
  double factor;
  double cutoff;  // as the core took it
};

// The storage kind decides the accessor: the state-variable nodes are held boxed and the ladders
// are not, hence boxed_as for the first two and as for the others.
Tracked tracked(NodeState& state) {
  switch (state.kind()) {
    case NodeStorageKind::StateVariableFilter: {
      const auto& n = state.boxed_as<StateVariableFilterNode>();
      return {n.tracking.semitones, n.tracking.factor, n.svf.cutoff};
    }
    case NodeStorageKind::PreciseStateVariableFilter: {
      const auto& n = state.boxed_as<PreciseStateVariableFilterNode>();
      return {n.tracking.semitones, n.tracking.factor, n.svf.cutoff};
    }
    case NodeStorageKind::LadderFilter: {
      const auto& n = state.as<LadderFilterNode>();
      return {n.tracking.semitones, n.tracking.factor, n.ladder.settings.cutoff_hz};
    }
    case NodeStorageKind::PreciseLadderFilter: {
      const auto& n = state.as<PreciseLadderFilterNode>();
      // The binary64 ladder's cutoff is read from precise_settings, where the binary32 ladder is
      // read from settings.
      return {n.tracking.semitones, n.tracking.factor, n.ladder.precise_settings.cutoff_hz};
    }
    // ADD_FAILURE marks the test as failed but lets it run on, so a zeroed result is returned for
    // the caller to carry on with.
    default: ADD_FAILURE() << "not a key-tracked filter"; return {};
  }
}

struct Flavour {
  const char* name;
  NodeKind kind;
  bool precise;
};
// The reset test takes these by index and puts the bank after them, so an entry added here has to
// be added there by hand.
const Flavour kTrackedFilters[] = {
    {"state-variable", K::StateVariableFilter{}, false},
    {"binary64 state-variable", K::StateVariableFilter{}, true},
    {"ladder", K::LadderFilter{LadderMode::Lowpass}, false},
    {"binary64 ladder", K::LadderFilter{LadderMode::Highpass}, true},
};

// The shift is (pitch - 60) * tracking + modulation, held to 192 semitones either way. Pitch 0
// with tracking 2 and modulation 60 gives -120 + 60 = -60, a factor of 2^-5 = 1/32; pitch 160 with
// tracking 2 gives 200, which is cut to 192, a factor of 2^16 = 65536.
TEST(FilterNodes, KeyTrackingMovesTheCutoff) {
  const struct {
    float pitch, tracking, modulation;
    double semitones, factor;
  } cases[] = {
      {60.0f, 2.0f, 0.0f, 0.0, 1.0},         {60.0f, -2.0f, 0.0f, 0.0, 1.0},
      {72.0f, 1.0f, 0.0f, 12.0, 2.0},        {84.0f, -2.0f, 0.0f, -48.0, 1.0 / 16.0},
      {60.0f, 0.0f, 250.0f, 192.0, 65536.0}, {60.0f, 0.0f, -250.0f, -192.0, 1.0 / 65536.0},
      {160.0f, 2.0f, 0.0f, 192.0, 65536.0},  {0.0f, 2.0f, 60.0f, -60.0, 1.0 / 32.0},
  };
  for (const Flavour& f : kTrackedFilters) {
    for (const auto& c : cases) {
      Rig rig(f.kind, f.precise);
      // Column 0 is the base cutoff in Hz and column 2 the tracking amount, at the same place in
      // all four nodes of the table.
      rig.set(0, 500.0).set(2, c.tracking);
      rig.tick({0.0f, c.modulation}, c.pitch);
      const Tracked t = tracked(rig.storage.state);
      const std::string what = std::string(f.name) + " pitch " + std::to_string(c.pitch);
      EXPECT_EQ(t.semitones, c.semitones) << what;
      // The expected factors are whole powers of two, which both precisions hold exactly, so
      // equality can be asked for here while the cutoff needs a tolerance.
      EXPECT_EQ(t.factor, c.factor) << what;
      // The factor may leave the audible range but the cutoff may not: 500 / 32 = 15.6 Hz is
      // raised to 20, and 500 * 65536 is lowered to 0.45 * 48000 = 21600.
      EXPECT_NEAR(t.cutoff, std::clamp(500.0 * c.factor, 20.0, 0.45 * 48000.0), 1e-3) << what;
    }
  }
}

TEST(StateVariableFilterNode, DefaultControlsGiveTheLowPassOnTapsZeroAndOne) {
  for (const bool precise : {false, true}) {
    Rig rig(K::StateVariableFilter{}, precise);
    for (int n = 0; n < 200; ++n) {
      const std::vector<double> t = rig.tick({static_cast<float>(std::sin(0.3 * n))});
      // Tap 0 is the weighted mix and tap 1 the plain low-pass. They can agree to the bit only if
      // the default weights are one for the low-pass and nothing for the band and high outputs.
      ASSERT_TRUE(same_bits(t[0], t[1])) << precise << " sample " << n;
      if (n > 10) {
        // Two silent taps would also be equal, so the output has to be seen moving once the first
        // samples are past.
        ASSERT_NE(t[1], 0.0);
      }
    }
  }
}

// A node with fewer taps than its layout writes those and runs on as the
// full node does.
TEST(FilterNodes, FewerTapsWriteTheirTapsAndStillAdvance) {
  const struct {
    const char* name;
    NodeKind kind;
    bool precise;
    std::size_t taps;
  } cases[] = {
      {"state-variable", K::StateVariableFilter{}, false, 3},
      {"binary64 state-variable", K::StateVariableFilter{}, true, 3},
      {"binary64 ladder", K::LadderFilter{LadderMode::Lowpass}, true, 5},
  };
  // Both rigs get the same controls and input and differ only in the number of taps asked for. If
  // the shorter node skipped part of its state update, its later samples would drift from the full
  // node's, which is why 100 samples are compared and not one.
  for (const auto& c : cases) {
    Rig full(c.kind, c.precise);
    Rig fewer(c.kind, c.precise, c.taps);
    // Column 1 is Q or resonance. For the state-variable filter column 4 is the weight of the band
    // output, so tap 0 is a real mix and not just a copy of the low-pass.
    for (Rig* r : {&full, &fewer}) r->set(1, 0.9).set(4, 0.5);
    for (int n = 0; n < 100; ++n) {
      const std::vector<float> in = {n % 7 == 0 ? 1.0f : -0.2f};
      const std::vector<double> a = full.tick(in);
      const std::vector<double> b = fewer.tick(in);
      // Checked before the loop, which would otherwise read past the end of a shorter result.
      ASSERT_EQ(b.size(), c.taps);
      for (std::size_t i = 0; i < c.taps; ++i) ASSERT_TRUE(same_bits(a[i], b[i])) << c.name << " tap " << i;
    }
  }
}

// Each case's node sounds exactly as its reference node.
TEST(StateVariableFilterNode, GainsFallBackAndClamp) {
  // Column 6 is the input gain and column 7 the output gain, both in dB, and input 3 is added to
  // the input gain. The sum is held between -96 and 24 and a NaN counts as 0 dB: 0 + (-200) ends
  // at -96, and 40 ends at 24. The reference field holds the value after that step.
  const struct {
    const char* name;
    std::size_t column;
    float value, input3;
    float reference;
  } cases[] = {
      {"input -200 dB", 6, -200.0f, 0.0f, -96.0f},
      {"input NaN dB", 6, kNan, 0.0f, 0.0f},
      {"input offset -200 dB", 6, 0.0f, -200.0f, -96.0f},
      {"input +40 dB", 6, 40.0f, 0.0f, 24.0f},
      {"output NaN dB", 7, kNan, 0.0f, 0.0f},
      {"output -200 dB", 7, -200.0f, 0.0f, -96.0f},
  };
  for (const bool precise : {false, true}) {
    for (const auto& c : cases) {
      Rig node(K::StateVariableFilter{}, precise);
      Rig reference(K::StateVariableFilter{}, precise);
      node.set(c.column, c.value);
      reference.set(c.column, c.reference);
      for (int n = 0; n < 50; ++n) {
        // An impulse followed by a steady 0.1 keeps the filter fed, so the gain acts on each
        // compared sample and not only on the first.
        const float x = n == 0 ? 1.0f : 0.1f;
        const std::vector<double> a = node.tick({x, 0.0f, 0.0f, c.input3});
        const std::vector<double> b = reference.tick({x});
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same_bits(a[i], b[i])) << c.name << " tap " << i;
      }
    }
  }
}

// Column 6 is the slope in dB per octave at 6 dB a stage, and tap 0 is the output at that slope.
// At 24 it must be the four-stage tap of the node's mode, at 15 it lies between two stages, and a
// NaN slope must give the default of 24.
TEST(LadderFilterNode, SlopeTapFollowsItsMode) {
  for (const bool precise : {false, true}) {
    for (const LadderMode mode : {LadderMode::Lowpass, LadderMode::Highpass}) {
      // Taps 1 to 4 are the low-pass after one to four stages and tap 5 is the four-stage
      // high-pass, so the tap to compare with depends on the mode.
      const std::size_t four_stage = mode == LadderMode::Lowpass ? 4 : 5;
      Rig at24(K::LadderFilter{mode}, precise);
      Rig at15(K::LadderFilter{mode}, precise);
      Rig at_nan(K::LadderFilter{mode}, precise);
      at15.set(6, 15.0);
      at_nan.set(6, kNan);
      // The resonance and the output gain of -6 dB go to all three rigs alike. The gain reaches
      // each tap equally, so the relations between taps of one node still hold.
      for (Rig* r : {&at24, &at15, &at_nan}) r->set(1, 0.6).set(7, -6.0);
      for (int n = 0; n < 300; ++n) {
        const std::vector<float> in = {static_cast<float>(std::sin(0.05 * n) + (n % 13 == 0 ? 0.5 : 0.0))};
        const std::vector<double> a = at24.tick(in);
        const std::vector<double> b = at15.tick(in);
        const std::vector<double> c = at_nan.tick(in);
        ASSERT_TRUE(same_bits(a[0], a[four_stage])) << precise << " sample " << n;
        for (std::size_t i = 0; i < 8; ++i) ASSERT_TRUE(same_bits(a[i], c[i])) << "NaN slope, tap " << i;
        // 15 / 6 = 2.5 stages, so equal parts of taps 2 and 3 are expected. The tolerance grows
        // with the signal because the node's blend and this one may round differently in binary32.
        if (mode == LadderMode::Lowpass) {
          // Half-way between the two- and three-stage low-pass taps.
          ASSERT_NEAR(b[0], 0.5 * (b[2] + b[3]), 1e-6 * (1.0 + std::abs(b[2]))) << precise << " sample " << n;
        }
      }
    }
  }
}

// The binary32 ladder and the bank take their output dB as given: a NaN
// silences the sample it comes in, and the next sounds as if it never came.
TEST(FilterNodes, ANanOutputGainSilencesOnlyItsSample) {
  const struct {
    const char* name;
    NodeKind kind;
    std::size_t column, inputs;
  } cases[] = {
      {"ladder", K::LadderFilter{LadderMode::Lowpass}, 7, 4},
      {"bank", K::FilterBank{}, 5, 18},
  };
  for (const auto& c : cases) {
    Rig node(c.kind);
    Rig reference(c.kind);
    for (int n = 0; n < 60; ++n) {
      std::vector<float> in(c.inputs, 0.0f);
      in[0] = static_cast<float>(std::sin(0.2 * n));
      // The NaN is written into the current value, not set as a smoother target, and is put back
      // to 0 dB one sample later, so exactly one sample sees it. The reference is never touched.
      if (n == 30) node.storage.controls.values32[c.column] = kNan;
      if (n == 31) node.storage.controls.values32[c.column] = 0.0f;
      const std::vector<double> a = node.tick(in);
      const std::vector<double> b = reference.tick(in);
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (n == 30) {
          // A NaN compares unequal to everything, so this equality also proves that the NaN did
          // not reach the taps.
          ASSERT_EQ(a[i], 0.0) << c.name << " tap " << i;
        } else {
          // From sample 31 on this shows that the filter state kept advancing during the silent
          // sample and took nothing of the NaN in.
          ASSERT_TRUE(same_bits(a[i], b[i])) << c.name << " sample " << n << " tap " << i;
        }
      }
    }
  }
}

// The bank beside a bare core designed the same way.
TEST(FilterBankNode, DryWetMixesTheDryInputAgainstTheWeightedBands) {
  // The mix is the dry_wet control plus the offset from input 3, held between 0 and 1: 0.7 + 0.6 =
  // 1.3 acts as 1, and 0.2 - 0.9 = -0.7 acts as 0.
  const struct {
    const char* name;
    float dry_wet, offset;
    float mix;  // what the sum acts as
  } cases[] = {
      {"dry", 0.0f, 0.0f, 0.0f},
      {"half", 0.5f, 0.0f, 0.5f},
      {"past 1", 0.7f, 0.6f, 1.0f},
      {"below 0", 0.2f, -0.9f, 0.0f},
  };
  for (const auto& c : cases) {
    Rig rig(K::FilterBank{});
    // Column 5 is the output gain in dB and column 6 the dry/wet amount. The band levels start at
    // column 8, so column 9 is band 1 and column 21 is band 13, matching the two levels changed in
    // the bare core below. A negative level turns the band's sign round.
    rig.set(5, -6.0).set(6, c.dry_wet).set(9, 2.0).set(21, -1.5);
    FilterBank core(48000.0f);
    // The rig leaves its other controls at their defaults, so the core has to be given the default
    // settings at the same rate for the exact comparisons to hold.
    core.update(default_filter_bank_settings());
    FilterBankFrame levels;
    levels.fill(1.0f);
    levels[1] = 2.0f;
    levels[13] = -1.5f;
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    for (int n = 0; n < 400; ++n) {
      const float x = static_cast<float>(std::sin(0.07 * n) * 0.5);
      std::vector<float> inputs(18, 0.0f);
      inputs[0] = x;
      inputs[3] = c.offset;
      const std::vector<double> t = rig.tick(inputs);
      const FilterBankFrame weighted = FilterBank::apply_gains(core.process(x), levels);
      const float sum = FilterBank::sum(weighted);
      // With a mix of 0 this leaves x and with 1 the sum of the bands, and the gain applies to
      // both. The comparison is exact, so the order of operations here has to stay that of the
      // node.
      ASSERT_EQ(t[0], static_cast<float>((x + (sum - x) * c.mix) * gain)) << c.name << " sample " << n;
      // The band taps carry level and output gain but not the dry/wet mix, so they are the same in
      // all four cases.
      for (std::size_t i = 0; i < kFilterBankSections; ++i) {
        ASSERT_EQ(t[1 + i], static_cast<float>(weighted[i] * gain)) << c.name << " tap " << 1 + i;
      }
    }
  }
}

// A ringing filter goes quiet at once for silent input; its cutoff cache
// and coefficients stay as they were.
TEST(FilterNodes, ResetSilencesARingingFilterAndKeepsItsCutoffCache) {
  const Flavour flavours[] = {
      kTrackedFilters[0], kTrackedFilters[1], kTrackedFilters[2], kTrackedFilters[3], {"bank", K::FilterBank{}, false},
  };
  for (const Flavour& f : flavours) {
    Rig rig(f.kind, f.precise);
    const bool bank = f.kind.get_if<K::FilterBank>() != nullptr;
    // A Q of 20 or a full resonance of 1 makes the filter ring long enough for the check below.
    // With tracking 1, pitch 67 and 5 semitones on input 1 the shift is 7 + 5 = 12, so the cached
    // values are not the neutral ones.
    if (!bank) rig.set(1, f.kind.get_if<K::LadderFilter>() ? 1.0 : 20.0).set(2, 1.0);
    std::vector<float> in(bank ? 18 : 4, 0.0f);
    in[0] = 1.0f;
    in[1] = 5.0f;
    rig.tick(in, 67.0f);
    in[0] = 0.0f;
    for (int n = 0; n < 100; ++n) rig.tick(in, 67.0f);
    const std::vector<double> ringing = rig.tick(in, 67.0f);
    // Without this the zeros after the reset could come from a filter that had already died away.
    // The bank is read at its first band tap, because its tap 0 depends on the dry/wet mix.
    ASSERT_NE(ringing[bank ? 1 : 0], 0.0) << f.name;
    const Tracked before = bank ? Tracked{} : tracked(rig.storage.state);
    const FilterBankFrame bands =
        bank ? rig.storage.state.boxed_as<FilterBankNode>().bank.current_frequencies() : FilterBankFrame{};
    reset_node(rig.storage);
    for (int n = 0; n < 50; ++n) {
      // Pitch and modulation stay as they were before the reset, so only the lost filter state can
      // account for the silence.
      for (const double t : rig.tick(in, 67.0f)) ASSERT_EQ(t, 0.0) << f.name << " sample " << n;
    }
    if (bank) {
      EXPECT_EQ(rig.storage.state.boxed_as<FilterBankNode>().bank.current_frequencies(), bands);
      continue;
    }
    const Tracked after = tracked(rig.storage.state);
    // Compared by bits, since even a last-place change in the shift or factor would mean that the
    // cutoff had been worked out differently.
    EXPECT_TRUE(same_bits(after.semitones, before.semitones) && same_bits(after.factor, before.factor)) << f.name;
    EXPECT_TRUE(same_bits(after.cutoff, before.cutoff)) << f.name;
  }
}

// The DFT of each tap's impulse response against the core's closed forms at
// the key-tracked cutoff, relative to the largest gain.
void expect_close(const std::vector<Complex>& measured, const std::vector<Complex>& expected, double tolerance,
                  const std::string& what) {
  // Errors are measured against the largest expected gain and not point by point, because near a
  // notch the expected value is close to zero and a relative error there would mean nothing.
  const double peak = test::peak_of(expected);
  for (std::size_t i = 0; i < measured.size(); ++i) {
    EXPECT_LE(std::abs(measured[i] - expected[i]), tolerance * peak) << what << " point " << i;
  }
}

struct ResponseCase {
  float cutoff, q_or_resonance, tracking, pitch, modulation;
};
// The shifts are 0, 12 and (66 - 60) * -2 + 7 = -5 semitones, so the filters end up at 1000 Hz,
// 1000 Hz and about 2247 Hz.
const ResponseCase kResponses[] = {
    {1000.0f, 0.7071f, 0.0f, 60.0f, 0.0f},
    {500.0f, 4.0f, 1.0f, 72.0f, 0.0f},
    {3000.0f, 0.5f, -2.0f, 66.0f, 7.0f},
};

TEST(StateVariableFilterNode, ResponsesMatchTheClosedFormsAtTheTrackedCutoff) {
  for (const bool precise : {false, true}) {
    for (const ResponseCase& c : kResponses) {
      Rig rig(K::StateVariableFilter{}, precise);
      // Columns 3 to 5 weight the low, band and high outputs in tap 0. Three different weights,
      // one of them negative, would show up any swap between them.
      rig.set(0, c.cutoff).set(1, c.q_or_resonance).set(2, c.tracking).set(3, 0.5).set(4, -1.0).set(5, 2.0);
      std::vector<std::vector<double>> h(7, std::vector<double>(20000));
      for (std::size_t n = 0; n < h[0].size(); ++n) {
        // Only the audio input is an impulse. The modulation is held for the whole run, because
        // letting it fall to zero would move the cutoff while the response is being recorded.
        const std::vector<double> t = rig.tick({n == 0 ? 1.0f : 0.0f, c.modulation}, c.pitch);
        for (std::size_t i = 0; i < 7; ++i) h[i][n] = t[i];
      }
      const double semitones = (c.pitch - 60.0) * c.tracking + c.modulation;
      const double cutoff = c.cutoff * std::exp2(semitones / 12.0);
      const Tracked t = tracked(rig.storage.state);
      EXPECT_NEAR(t.cutoff, cutoff, cutoff * 1e-6);
      // The closed forms use the coefficients the core actually holds, so they test the filter's
      // structure; that the coefficients belong to the right cutoff rests on the check just above.
      const auto& svf = precise ? rig.storage.state.boxed_as<PreciseStateVariableFilterNode>().svf
                                : rig.storage.state.boxed_as<StateVariableFilterNode>().svf;
      std::vector<Complex> measured, expected;
      for (const double w : test::test_frequencies(48000.0, cutoff)) {
        const test::SvfClosedForm f = test::svf_closed_form(svf.g, svf.k, w);
        // One form for each tap in tap order: the mix, low, band, high, their notch low + high,
        // the all-pass that takes k * band from it, and the band-pass scaled by k.
        const Complex forms[7] = {0.5 * f.low - f.band + 2.0 * f.high, f.low,         f.band, f.high, f.low + f.high,
                                  f.low + f.high - svf.k * f.band,     svf.k * f.band};
        for (std::size_t i = 0; i < 7; ++i) {
          expected.push_back(forms[i]);
          measured.push_back(test::dft_at(h[i], w));
        }
      }
      expect_close(measured, expected, precise ? 1e-9 : 1e-3, precise ? "binary64" : "binary32");
    }
  }
}

TEST(LadderFilterNode, LinearResponsesMatchTheClosedFormsAtTheTrackedCutoff) {
  for (const bool precise : {false, true}) {
    for (const ResponseCase& c : kResponses) {
      Rig rig(K::LadderFilter{LadderMode::Lowpass}, precise);
      // Dividing by 8 brings the shared Q figures into the ladder's resonance range: 4 becomes 0.5
      // and 0.7071 about 0.088.
      rig.set(0, c.cutoff).set(1, c.q_or_resonance / 8.0).set(2, c.tracking).set(3, 3.0).set(4, 0.0).set(5, 0.5);
      std::vector<std::vector<double>> h(8, std::vector<double>(20000));
      for (std::size_t n = 0; n < h[0].size(); ++n) {
        const std::vector<double> t = rig.tick({n == 0 ? 1.0f : 0.0f, c.modulation}, c.pitch);
        for (std::size_t i = 0; i < 8; ++i) h[i][n] = t[i];
      }
      const double cutoff = c.cutoff * std::exp2(((c.pitch - 60.0) * c.tracking + c.modulation) / 12.0);
      EXPECT_NEAR(tracked(rig.storage.state).cutoff, cutoff, cutoff * 1e-6);
      const Ladder& ladder = precise ? rig.storage.state.as<PreciseLadderFilterNode>().ladder
                                     : rig.storage.state.as<LadderFilterNode>().ladder;
      std::vector<Complex> measured, expected;
      for (const double w : test::test_frequencies(48000.0, cutoff)) {
        const auto f = test::ladder_closed_form(ladder, w);
        // The slope tap stands at its default of 24 dB here, so the four-stage low-pass f[3] is
        // expected twice, on tap 0 and on tap 4.
        const Complex forms[8] = {f[3], f[0], f[1], f[2], f[3], f[7], f[8], f[9]};
        for (std::size_t i = 0; i < 8; ++i) {
          expected.push_back(forms[i]);
          measured.push_back(test::dft_at(h[i], w));
        }
      }
      expect_close(measured, expected, precise ? 1e-9 : 1e-3, precise ? "binary64" : "binary32");
    }
  }
}

using FilterNodesDeathTest = ::testing::Test;

TEST(FilterNodesDeathTest, BinaryWideFiltersStopInTheBinary32Dispatch) {
  for (const NodeKind kind : {NodeKind(K::StateVariableFilter{}), NodeKind(K::LadderFilter{})}) {
    Rig rig(kind, true);
    // The storage is valid and would run through tick64; it is the entry point alone that makes
    // this abort.
    EXPECT_DEATH(test::tick32(rig.storage, {0.0f, 0.0f, 0.0f, 0.0f}, 8),
                 "native wide filter cannot enter binary32 dispatcher");
  }
}

// A binary64 filter copies only into a binary64 filter of its kind.
TEST(FilterNodesDeathTest, ABinary64FilterCopiesOnlyIntoItsOwnLaw) {
  for (const NodeKind kind : {NodeKind(K::StateVariableFilter{}), NodeKind(K::LadderFilter{})}) {
    Rig precise(kind, true);
    // Binary64 controls do not make a binary64 filter: the laws are left at their defaults here,
    // so the node is a binary32 filter in a wide control domain. The target comes first in
    // copy_node.
    NodeStorage narrow = test::storage_of(test::node_of(kind, kB64), kB64);
    EXPECT_DEATH(copy_node(narrow, precise.storage), "checkpoint filter law");
  }
}

TEST(FilterNodesDeathTest, ControlCountsMatchTheCatalogue) {
  Rig svf(K::StateVariableFilter{}, false);
  // One control too few here and one too many for the bank below, so the count has to match
  // exactly and not merely be large enough.
  svf.storage.controls.values32.pop_back();
  EXPECT_DEATH(svf.tick({0.0f}), "compiled node control storage matches its catalog");
  Rig bank(K::FilterBank{}, false);
  bank.storage.controls.values32.push_back(0.0f);
  EXPECT_DEATH(bank.tick(std::vector<float>(18, 0.0f)), "compiled node control storage matches its catalog");
}

}  // namespace
}  // namespace tambrelo
