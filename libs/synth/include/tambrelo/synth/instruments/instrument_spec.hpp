#pragma once
// The instrument choice handed to the factory: a tagged variant naming an
// instrument kind and carrying that kind's settings. Kind numbers are fixed;
// kinds 0..2 are the three piano sources, 10 is unassigned.

#include <cstdint>
#include <memory>
#include <variant>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/instruments/additive/additive_spec.hpp"
#include "tambrelo/synth/instruments/fm/fm_patch.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_spec.hpp"
#include "tambrelo/synth/instruments/piano/piano_source.hpp"
#include "tambrelo/synth/instruments/piano/piano_tone.hpp"
#include "tambrelo/synth/instruments/pluck/pluck_spec.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_spec.hpp"
#include "tambrelo/synth/instruments/string/string_spec.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_spec.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

// The cases of an instrument spec, one per kind (InstrumentSpec::Piano, ...).
// Kinds 0, 1, 2: the kind of the source.
struct InstrumentSpecPiano {
  PianoSource source;
  std::uint64_t polyphony = 0;
  PianoTone tone;
};
// Kind 3: the compiled patch, shared with the instrument and its voices.
struct InstrumentSpecModular {
  SharedBlock<ModularProgram> program;
  std::uint64_t polyphony = 0;
};
// Kind 4.
struct InstrumentSpecSubtractive {
  std::uint64_t polyphony = 0;
  SubtractiveSpec spec;
};
// Kind 5.
struct InstrumentSpecAdditive {
  AdditiveSpec spec;
  std::uint64_t polyphony = 0;
};
// Kind 6.
struct InstrumentSpecFm {
  std::uint64_t polyphony = 0;
  FmPatch patch;
};
// Kind 7.
struct InstrumentSpecPluck {
  std::uint64_t polyphony = 0;
  PluckSpec spec;
};
// Kind 8.
struct InstrumentSpecGuitar {
  std::uint64_t polyphony = 0;
  GuitarSpec spec;
};
// Kind 9.
struct InstrumentSpecSampler {
  std::shared_ptr<const SamplerSample> sample;
  std::uint64_t polyphony = 0;
  SamplerSpec spec;
};
// Kind 11: monophonic, no polyphony field.
struct InstrumentSpecSingleString {
  StringSpec spec;
};

struct InstrumentSpec {
  using Piano = InstrumentSpecPiano;
  using Modular = InstrumentSpecModular;
  using Subtractive = InstrumentSpecSubtractive;
  using Additive = InstrumentSpecAdditive;
  using Fm = InstrumentSpecFm;
  using Pluck = InstrumentSpecPluck;
  using Guitar = InstrumentSpecGuitar;
  using Sampler = InstrumentSpecSampler;
  using SingleString = InstrumentSpecSingleString;

  std::variant<Piano, Modular, Subtractive, Additive, Fm, Pluck, Guitar, Sampler, SingleString> value;

  std::uint8_t kind() const noexcept;
};

}  // namespace tambrelo
