// The sampled voices render a block in runs (envelope levels, then the
// source's samples, then the shaping). Each run must give exactly what the
// frame-by-frame path gives, the one a running fade still takes: every sum,
// the position, the envelope and the stream counters.

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generated_piano_bank.hpp"
#include "support/ogg_fixture.hpp"
#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"
#include "tambrelo/synth/instruments/piano/sample_cursor.hpp"
#include "tambrelo/synth/instruments/piano/stream_runtime.hpp"
#include "tambrelo/synth/instruments/piano/streamed_voice.hpp"

namespace tambrelo {
namespace {

constexpr float kRate = 48000.0f;

// What a note does over one render call.
enum class Act { None, Release, Restart };
struct Step {
  std::size_t frames;
  Act act = Act::None;
};

// Bit patterns, so that -0 and NaN count too.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b, const char* what, std::size_t call) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << what << " differs in call " << call;
}

template <class Voice>
void expect_same_state(const Voice& runs, const Voice& frames, std::size_t call) {
  ASSERT_EQ(runs.position(), frames.position()) << call;
  ASSERT_EQ(runs.active(), frames.active()) << call;
  ASSERT_EQ(runs.shape().envelope().stage(), frames.shape().envelope().stage()) << call;
  ASSERT_EQ(runs.shape().envelope().level(), frames.shape().envelope().level()) << call;
}

// Renders both voices through the same steps into buffers that already hold
// something (the voices add), comparing after every call.
template <class Voice, class Between>
void render_both(Voice& runs, Voice& frames, const std::vector<Step>& steps, std::uint8_t key, float cents,
                 float velocity, Between&& between) {
  VoiceFade fade_runs(kRate), fade_frames(kRate);
  for (std::size_t call = 0; call < steps.size(); ++call) {
    const Step& step = steps[call];
    if (step.act == Act::Release) {
      runs.release();
      frames.release();
    } else if (step.act == Act::Restart) {
      runs.start(key, cents, velocity);
      frames.start(key, cents, velocity);
    }
    between(call);
    std::vector<float> l1(step.frames, 0.125f), r1(step.frames, -0.25f);
    std::vector<float> l2 = l1, r2 = r1;
    runs.render(l1, r1, step.frames, fade_runs);
    frames.render_each_frame(l2, r2, step.frames, fade_frames);
    expect_same_bits(l1, l2, "left", call);
    expect_same_bits(r1, r2, "right", call);
    expect_same_state(runs, frames, call);
  }
}

// ---- resident -------------------------------------------------------------

std::shared_ptr<const ResidentSample> noisy_sample(std::size_t left_frames, std::size_t right_frames) {
  auto sample = std::make_shared<ResidentSample>();
  const std::vector<float> noise = test::noise_samples(std::max(left_frames, right_frames), 2, 0.5, 7);
  for (std::size_t i = 0; i < left_frames; ++i) sample->left.push_back(noise[2 * i]);
  for (std::size_t i = 0; i < right_frames; ++i) sample->right.push_back(noise[2 * i + 1]);
  return sample;
}

TEST(SampledVoiceRuns, ResidentRunsEqualFrameByFrame) {
  struct Case {
    const char* name;
    std::size_t left_frames, right_frames;
    std::uint8_t key;
    float cents;
    float velocity;
    std::vector<Step> steps;
  };
  const std::vector<Step> held_then_released{{1}, {7}, {256}, {100}, {256, Act::Release}, {256}, {256}, {256}};
  const Case cases[] = {
      {"root key, step exactly 1", 6000, 6000, 60, 0.0f, 1.0f, held_then_released},
      {"faster than the source", 6000, 5000, 67, 13.0f, 0.7f, held_then_released},
      {"slower than the source", 6000, 6000, 48, -7.0f, 0.3f, held_then_released},
      // The sample ends while the note is held: silent at once, in mid-run.
      {"runs out of sample", 700, 300, 72, 31.0f, 0.9f, {{100}, {256}, {256}, {256}, {256}}},
      {"two-frame sample", 2, 1, 61, 0.0f, 1.0f, {{3}, {256}}},
      {"restarted while releasing",
       20000,
       20000,
       55,
       5.0f,
       0.6f,
       {{256}, {256, Act::Release}, {256}, {200, Act::Restart}, {256}, {256, Act::Release}, {256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layers = std::make_shared<const std::vector<ResidentLayer>>(
        std::vector<ResidentLayer>{{noisy_sample(c.left_frames, c.right_frames), 3.0f, 0.8f, 60}});
    auto routing = std::make_shared<const std::vector<std::uint16_t>>(kResidentRoutingEntries, 0);
    const PianoSource::Resident source = *make_resident_source(layers, routing);
    const PianoTone tone{.release_ms = 20.0f};
    ResidentVoice runs(source, kRate, tone), frames(source, kRate, tone);
    runs.start(c.key, c.cents, c.velocity);
    frames.start(c.key, c.cents, c.velocity);
    render_both(runs, frames, c.steps, c.key, c.cents, c.velocity, [](std::size_t) {});
  }
}

// Four voices' first runs read before any is shaped, then shaped side by
// side when all four filled the call (else each by itself, in order), equal
// the four rendered frame by frame one after another: every stage meets
// every other, and one sample runs out.
TEST(SampledVoiceRuns, FourVoicesShapedTogetherEqualOneAfterAnother) {
  auto layers = std::make_shared<const std::vector<ResidentLayer>>(std::vector<ResidentLayer>{
      {noisy_sample(40000, 40000), 3.0f, 0.8f, 60}, {noisy_sample(2500, 2500), -2.0f, 1.3f, 64}});
  auto routing = std::make_shared<std::vector<std::uint16_t>>(kResidentRoutingEntries, 0);
  for (std::size_t v = 0; v < 128; ++v) (*routing)[70 * 128 + v] = 1;
  const PianoSource::Resident source = *make_resident_source(layers, routing);
  const PianoTone tone{.release_ms = 15.0f};
  struct Note {
    std::uint8_t key;
    float cents, velocity;
  };
  const Note notes[4] = {{60, 0.0f, 1.0f}, {70, 11.0f, 0.8f}, {48, -5.0f, 0.4f}, {83, 3.0f, 0.6f}};
  std::vector<ResidentVoice> grouped, single;
  for (std::size_t v = 0; v < 4; ++v) {
    grouped.emplace_back(source, kRate, tone);
    single.emplace_back(source, kRate, tone);
  }
  // Per call: frames, then what each voice does first (0 nothing, 1 start, 2 release).
  struct Call {
    std::size_t frames;
    int act[4];
  };
  const Call calls[] = {{256, {1, 1, 1, 1}}, {7, {0, 0, 0, 0}},   {256, {0, 0, 0, 0}}, {100, {2, 0, 0, 0}},
                        {256, {0, 0, 2, 0}}, {256, {1, 0, 0, 2}}, {256, {0, 0, 1, 0}}, {3, {0, 0, 0, 1}},
                        {256, {0, 0, 0, 0}}, {256, {0, 0, 0, 0}}};
  VoiceFade fade(kRate);
  std::vector<SampledRun> runs(4);
  std::size_t together = 0;
  for (std::size_t call = 0; call < std::size(calls); ++call) {
    const Call& c = calls[call];
    for (std::size_t v = 0; v < 4; ++v) {
      for (std::vector<ResidentVoice>* voices : {&grouped, &single}) {
        if (c.act[v] == 1) (*voices)[v].start(notes[v].key, notes[v].cents, notes[v].velocity);
        if (c.act[v] == 2) (*voices)[v].release();
      }
    }
    std::vector<float> l1(c.frames, 0.125f), r1(c.frames, -0.25f);
    std::vector<float> l2 = l1, r2 = r1;
    bool full = true;
    for (std::size_t v = 0; v < 4; ++v) {
      full = full && grouped[v].active();
      if (grouped[v].active()) grouped[v].prepare(runs[v], c.frames);
      full = full && runs[v].frames == c.frames;
    }
    if (full) {
      ++together;
      SampledVoiceBase* voices[4] = {&grouped[0], &grouped[1], &grouped[2], &grouped[3]};
      const SampledRun* run_of[4] = {&runs[0], &runs[1], &runs[2], &runs[3]};
      const float gains[4] = {grouped[0].layer_gain(), grouped[1].layer_gain(), grouped[2].layer_gain(),
                              grouped[3].layer_gain()};
      SampledVoiceBase::shape_four(voices, run_of, gains, c.frames, l1.data(), r1.data());
    }
    for (std::size_t v = 0; v < 4; ++v) {
      if (full || grouped[v].active()) grouped[v].finish(runs[v], full, l1, r1, c.frames);
      single[v].render_each_frame(l2, r2, c.frames, fade);
    }
    expect_same_bits(l1, l2, "left", call);
    expect_same_bits(r1, r2, "right", call);
    for (std::size_t v = 0; v < 4; ++v) expect_same_state(grouped[v], single[v], call);
  }
  // Both ways were taken.
  EXPECT_GT(together, 2u);
  EXPECT_LT(together, std::size(calls));
}

// ---- streamed -------------------------------------------------------------

// A cursor reading runs against one reading frame by frame, each through its
// own runtime whose tail ring holds the same records, pushed here: frames of
// the note's generation, stale ones in mid-run, an end record, a dry ring
// refilled later. The steps take every way through the run reader: exact
// frames, fractions next to the snap, several reads per frame, several
// frames per read.
TEST(SampledVoiceRuns, CursorRunsEqualFrameByFrame) {
  struct Case {
    const char* name;
    double step;
    std::size_t records;                        // audio records before the end or the dry ring
    std::pair<std::size_t, std::size_t> stale;  // records [from, to) of an older generation
    bool ends;                                  // an end record after them; else the ring runs dry
    std::size_t late;                           // records pushed once the ring ran dry
  };
  const Case cases[] = {
      {"step 1", 1.0, 600, {0, 0}, true, 0},
      {"step just above 1", 1.0 + 1e-9, 600, {0, 0}, true, 0},
      {"step just below 1", 1.0 - 1e-12, 600, {0, 0}, true, 0},
      {"several reads per frame", 0.23, 300, {0, 0}, true, 0},
      {"faster, stale records in mid-run", 1.61, 700, {130, 137}, true, 0},
      {"three frames per read", 3.0, 900, {5, 6}, true, 0},
      {"beyond the window in four reads", 37.5, 2000, {0, 0}, true, 0},
      {"dry ring, then more", 1.37, 400, {0, 0}, false, 250},
      {"stale records right after the start", 0.77, 500, {0, 3}, true, 0},
  };
  constexpr std::uint64_t kPrefix = 41;
  const std::vector<float> noise = test::noise_samples(kPrefix + 3000, 2, 0.5, 11);
  std::vector<float> pl, pr;
  for (std::uint64_t i = 0; i < kPrefix; ++i) {
    pl.push_back(noise[2 * i]);
    pr.push_back(noise[2 * i + 1]);
  }
  const auto prefix = *AttackPrefixStore::from_channels(pl, pr, 48000);
  // Call lengths: every remainder of four, single reads, whole chunks.
  const std::size_t lengths[] = {1, 2, 3, 4, 5, 7, 64, 256, 255, 13};
  // The run side reads through the SSE2 loop and through each wider tier's.
  std::vector<StagedReads> kernels = {nullptr};
  if (detected_simd_tier() >= SimdTier::Avx2 && cpu_features().fma) kernels.push_back(staged_reads_avx2);
  for (const StagedReads reads : kernels)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (reads == nullptr ? "" : ", wide staged reads"));
      struct Side {
        std::shared_ptr<StreamShared> shared;
        std::optional<StreamEndpoint> endpoint;
        SampleCursor cursor;
      };
      Side sides[2];
      for (Side& side : sides) {
        side.shared = std::make_shared<StreamShared>(8, 4096, 1, std::make_shared<PianoStreamStats>());
        side.endpoint.emplace(side.shared, 0);
        ASSERT_TRUE(side.endpoint->start(0));
        side.cursor.begin(*prefix);
      }
      sides[0].cursor.use_staged_reads(reads);
      const std::uint32_t generation = sides[0].endpoint->generation();
      std::uint64_t next_frame = kPrefix;
      const auto push = [&](std::size_t count, bool end, bool with_stale) {
        std::vector<TailFrame> records;
        for (std::size_t j = 0; j < count; ++j, ++next_frame) {
          const bool stale = with_stale && j >= c.stale.first && j < c.stale.second;
          records.push_back({stale ? generation + 5 : generation, noise[2 * next_frame], noise[2 * next_frame + 1]});
        }
        if (end) records.push_back({generation, 0.0f, 0.0f, kTailEnded});
        for (Side& side : sides) ASSERT_EQ(side.shared->tails_in[0].push_slice(records), records.size());
      };
      push(c.records, c.ends, true);
      bool refilled = false;
      SampleCursor::Read last = SampleCursor::Read::Frame;
      for (std::size_t call = 0; call < 400 && last != SampleCursor::Read::Ended; ++call) {
        const std::size_t n = lengths[call % std::size(lengths)];
        std::vector<float> l1(n, 9.0f), r1(n, 9.0f), l2(n, 9.0f), r2(n, 9.0f);
        SampleCursor::Read stopped = SampleCursor::Read::Frame;
        const std::size_t got =
            sides[0].cursor.read_run(*prefix, &*sides[0].endpoint, c.step, l1.data(), r1.data(), n, stopped);
        std::size_t k = 0;
        SampleCursor::Read each = SampleCursor::Read::Frame;
        for (; k < n; ++k) {
          StereoFrame sample;
          each = sides[1].cursor.read(*prefix, &*sides[1].endpoint, sample);
          if (each != SampleCursor::Read::Frame) break;
          l2[k] = sample.left;
          r2[k] = sample.right;
          sides[1].cursor.advance(c.step);
        }
        ASSERT_EQ(got, k) << "call " << call;
        if (got < n) {
          ASSERT_EQ(stopped, each) << "call " << call;
        }
        expect_same_bits(l1, l2, "left", call);
        expect_same_bits(r1, r2, "right", call);
        ASSERT_EQ(sides[0].cursor.position(), sides[1].cursor.position()) << call;
        ASSERT_EQ(sides[0].cursor.frame_index(), sides[1].cursor.frame_index()) << call;
        last = got < n ? each : SampleCursor::Read::Frame;
        if (last == SampleCursor::Read::Missing && !refilled && c.late > 0) {
          push(c.late, true, false);
          refilled = true;
        }
      }
      EXPECT_EQ(last, SampleCursor::Read::Ended);
      EXPECT_EQ(sides[0].shared->stats->stale_frames(), sides[1].shared->stats->stale_frames());
      EXPECT_EQ(sides[0].shared->stats->underrun_frames(), sides[1].shared->stats->underrun_frames());
      EXPECT_EQ(sides[0].shared->stats->stale_frames(), c.stale.second - c.stale.first);
    }
}

class StreamedVoiceRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { files_ = new piano_test::GeneratedBank(0.5); }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static piano_test::GeneratedBank* files_;
};
piano_test::GeneratedBank* StreamedVoiceRuns::files_ = nullptr;

// Two slots of one runtime stream the same file to two voices; each ring is
// let fill with the whole tail before the voices read past their prefixes,
// so both see the same records. The second case holds both rings' consumer
// flags over a stretch: every read there is an underrun, silent, and the
// position waits.
TEST_F(StreamedVoiceRuns, StreamedRunsEqualFrameByFrame) {
  struct Case {
    const char* name;
    std::uint8_t key;
    float cents;
    float velocity;
    std::vector<Step> steps;
    std::size_t held_from, held_to;  // calls during which both rings are busy
  };
  // `count` calls of 256 frames (every third 250), with acts at some calls.
  const auto calls = [](std::size_t count, const std::vector<std::pair<std::size_t, Act>>& acts) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < count; ++i) steps.push_back({i % 3 == 0 ? 250u : 256u});
    for (auto [at, act] : acts) steps[at].act = act;
    return steps;
  };
  // The files last 0.5 s, the prefix 0.25 s of it.
  const Case cases[] = {
      {"root key to the end of the stream", 60, 0.0f, 1.0f, calls(100, {}), 0, 0},
      {"detuned, underruns, then released", 62, 17.0f, 0.8f, calls(70, {{60, Act::Release}}), 50, 53},
      {"below the root, restarted in the tail", 57, -23.0f, 0.5f, calls(100, {{62, Act::Restart}, {80, Act::Release}}),
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const PianoBank> bank = files_->bank(piano_test::kWholeTailConfig, std::nullopt);
    auto runtime = start_stream_runtime(*bank, 2);
    ASSERT_TRUE(runtime) << display(runtime.error());
    StreamShared& shared = *runtime->shared();
    const PianoTone tone{.release_ms = 30.0f};
    StreamedVoice runs(*bank, runtime->endpoint(0), kRate, tone), frames(*bank, runtime->endpoint(1), kRate, tone);
    const PianoAsset* asset = nullptr;
    const auto strike = [&] {
      runs.start(c.key, c.cents, c.velocity);
      frames.start(c.key, c.cents, c.velocity);
      asset = &bank->assets()[bank->layers()[runs.layer()].asset];
      const std::uint64_t records = asset->metadata.total_frames - asset->prefix->frames() + 1;
      ASSERT_TRUE(piano_test::eventually(
          [&] { return shared.tails_out[0].size() >= records && shared.tails_out[1].size() >= records; }));
    };
    strike();
    const std::uint64_t underruns_before = bank->stats()->underrun_frames();
    std::uint64_t held_calls = 0;
    render_both(runs, frames, c.steps, c.key, c.cents, c.velocity, [&](std::size_t call) {
      if (c.steps[call].act == Act::Restart) strike();
      if (call == c.held_from && c.held_to > c.held_from) {
        ASSERT_TRUE(shared.tails_out[0].hold_flag_for_test());
        ASSERT_TRUE(shared.tails_out[1].hold_flag_for_test());
      }
      if (call == c.held_to && c.held_to > c.held_from) {
        shared.tails_out[0].release_flag_for_test();
        shared.tails_out[1].release_flag_for_test();
      }
      if (call >= c.held_from && call < c.held_to) ++held_calls;
    });
    EXPECT_FALSE(runs.active());
    // Both voices counted the same underruns: one per silent frame each.
    const std::uint64_t underruns = bank->stats()->underrun_frames() - underruns_before;
    EXPECT_EQ(underruns % 2, 0u);
    if (held_calls > 0)
      EXPECT_GE(underruns, 2 * 256 * (held_calls - 1));
    else
      EXPECT_EQ(underruns, 0u);
  }
}

}  // namespace
}  // namespace tambrelo
