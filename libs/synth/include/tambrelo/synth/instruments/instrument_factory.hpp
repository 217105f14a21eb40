#pragma once
// The factory that gives every engine track its sound source. Runs on the
// engine-building thread, never on the audio thread.

#include <cstdint>
#include <memory>
#include <optional>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/instrument_spec.hpp"

namespace tambrelo {

using InstrumentResult = tl::expected<std::unique_ptr<Instrument>, AdmissionError>;

// With a pool only the modular kind can be built (UnsupportedInstrument for the
// rest, before any work). Without a pool it never returns an error. The
// planning option goes to the modular in-pool builder only.
InstrumentResult build_instrument(float sample_rate, const InstrumentSpec& spec,
                                  const std::shared_ptr<ResourcePool>& pool, bool planning);

// The voice-count rules: the kind's default for polyphony 0, else at most 64.
// None for the single string, which has no polyphony.
std::optional<std::uint64_t> instrument_voice_count(const InstrumentSpec& spec);
// The modular rule: a mono program gets one voice, a polyphonic one 16 for
// polyphony 0, else at most 64.
std::uint64_t modular_voice_count(bool mono_play_mode, std::uint64_t polyphony) noexcept;

}  // namespace tambrelo
