/*
 * Plain value records that carry a comb history's layout, or the reason a layout, sample asset or
 * sample region was refused, with equality for comparing results and `debug` overloads for text.
 */
#pragma once
// Layout and error records of the modular resource planning.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "tambrelo/dsp/resource_pool.hpp"

namespace tambrelo {

// The pool's layout error under the name the modular planning uses.
using StorageLayoutError = LayoutError;

// Equality is exact on both doubles and counts, so a NaN rate makes a layout unequal even to
// itself.
struct CombLayout {
  double sample_rate = 0.0;  // Hz
  std::uint16_t minimum_frequency_hz = 0;
  std::size_t capacity = 0;  // samples of history
  std::size_t bytes = 0;
  friend bool operator==(const CombLayout&, const CombLayout&) = default;
};

enum class CombLayoutError : std::uint8_t {
  InvalidSampleRate = 0,
  InvalidMinimumFrequency = 1,
  HistoryCapacityOverflow = 2
};

struct SampleAssetError {
  struct Storage {
    StorageLayoutError error;
    friend bool operator==(const Storage&, const Storage&) = default;
  };
  struct Resource {
    AdmissionError error;
    friend bool operator==(const Resource&, const Resource&) = default;
  };
  struct Invalid {
    // Owned text, so copying this alternative may allocate.
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct TooLarge {
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  struct UnsupportedVersion {
    friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
  };
  struct InvalidSampleRate {
    friend bool operator==(const InvalidSampleRate&, const InvalidSampleRate&) = default;
  };
  struct UnequalChannels {
    friend bool operator==(const UnequalChannels&, const UnequalChannels&) = default;
  };
  // Two errors are equal only when they hold the same alternative with equal contents; this needs
  // an operator== on each alternative, even the empty ones.
  std::variant<Storage, Resource, Invalid, TooLarge, UnsupportedVersion, InvalidSampleRate, UnequalChannels> value;
  friend bool operator==(const SampleAssetError&, const SampleAssetError&) = default;
};

// The one variant `Invalid` with a fixed text ("sample region requires source frames").
struct SampleRegionError {
  // Not owned: it must be a non-null, terminated string that outlives every copy of the error, as
  // a literal does.
  const char* text = "";
  // Compares characters, not addresses, so equal texts stored in two places still match.
  friend bool operator==(const SampleRegionError& a, const SampleRegionError& b) noexcept {
    return std::string_view(a.text) == b.text;
  }
};

const char* debug(CombLayoutError error) noexcept;
std::string debug(const CombLayout& layout);
std::string debug(const SampleAssetError& error);
std::string debug(const SampleRegionError& error);

}  // namespace tambrelo
