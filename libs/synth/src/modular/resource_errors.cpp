/*
 * Renders the comb layout, its errors and the sample errors as diagnostic text. The enum overload
 * returns string literals and builds nothing; the others return a new std::string. An error that
 * wraps another nests that error's own debug text, while a carried message is put in quotes.
 */
#include "tambrelo/synth/modular/resource_errors.hpp"

#include "tambrelo/base/debug_text.hpp"
#include "tambrelo/base/overloaded.hpp"

namespace tambrelo {

const char* debug(CombLayoutError error) noexcept {
  switch (error) {
    case CombLayoutError::InvalidSampleRate: return "InvalidSampleRate";
    case CombLayoutError::InvalidMinimumFrequency: return "InvalidMinimumFrequency";
    case CombLayoutError::HistoryCapacityOverflow: return "HistoryCapacityOverflow";
  }
  // Reached by a value that matches no case above, such as an integer cast to the enum.
  return "CombLayoutError";
}

std::string debug(const CombLayout& layout) {
  return DebugStruct("CombLayout")
      .field("sample_rate", layout.sample_rate)
      .field("minimum_frequency_hz", layout.minimum_frequency_hz)
      .field("capacity", layout.capacity)
      .field("bytes", layout.bytes)
      .finish();
}

namespace {
std::string quoted(const std::string& text) { return "\"" + text + "\""; }
}  // namespace

std::string debug(const SampleAssetError& error) {
  using E = SampleAssetError;
  // The visitor needs a lambda for each alternative, so a new one in the variant stops this from
  // compiling until it is handled.
  return std::visit(Overloaded{
                        [](const E::Storage& e) { return debug_tuple("Storage", debug(e.error)); },
                        [](const E::Resource& e) { return debug_tuple("Resource", debug(e.error)); },
                        [](const E::Invalid& e) { return debug_tuple("Invalid", quoted(e.text)); },
                        [](const E::TooLarge&) { return std::string("TooLarge"); },
                        [](const E::UnsupportedVersion&) { return std::string("UnsupportedVersion"); },
                        [](const E::InvalidSampleRate&) { return std::string("InvalidSampleRate"); },
                        [](const E::UnequalChannels&) { return std::string("UnequalChannels"); },
                    },
                    error.value);
}

// Shares the label "Invalid" with SampleAssetError, so the text alone does not tell the two types
// apart.
std::string debug(const SampleRegionError& error) { return debug_tuple("Invalid", quoted(error.text)); }

}  // namespace tambrelo
