/*
 * Builds the error values of the audio-stream layer and turns them into text. Each factory fills
 * only the fields its kind uses and leaves the others empty or zero, which is why equality can
 * compare all fields. The two text functions switch on the kind and read just the fields that kind
 * carries.
 */
#include "tambrelo/pcm/pcm_error.hpp"

#include <utility>

#include <fmt/format.h>

namespace tambrelo {

PcmError PcmError::io_error(std::string message) { return {Kind::IoError, std::move(message), 0, 0}; }
PcmError PcmError::decode_error(std::string message) { return {Kind::DecodeError, std::move(message), 0, 0}; }
PcmError PcmError::encode_error(std::string message) { return {Kind::EncodeError, std::move(message), 0, 0}; }
// The rate is kept as a number and the message stays empty, so the text is formed only when asked
// for.
PcmError PcmError::unsupported_sample_rate(std::uint32_t rate) { return {Kind::UnsupportedSampleRate, {}, rate, 0}; }
PcmError PcmError::invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message), 0, 0}; }
PcmError PcmError::allocation_failed(std::string context, std::uint64_t requested_bytes) {
  return {Kind::AllocationFailed, std::move(context), 0, requested_bytes};
}
PcmError PcmError::backend_unavailable(std::string message) {
  return {Kind::BackendUnavailable, std::move(message), 0, 0};
}

// For example, allocation_failed("ring", 4096) reads "audio allocation failed for ring (4096 bytes
// requested)".
std::string display(const PcmError& error) {
  switch (error.kind()) {
    case PcmError::Kind::IoError: return fmt::format("io error: {}", error.message());
    case PcmError::Kind::DecodeError: return fmt::format("decode failed: {}", error.message());
    case PcmError::Kind::EncodeError: return fmt::format("encode failed: {}", error.message());
    case PcmError::Kind::UnsupportedSampleRate: return fmt::format("unsupported sample rate: {}", error.sample_rate());
    case PcmError::Kind::InvalidInput: return fmt::format("invalid input: {}", error.message());
    case PcmError::Kind::AllocationFailed:
      return fmt::format("audio allocation failed for {} ({} bytes requested)", error.message(),
                         error.requested_bytes());
    case PcmError::Kind::BackendUnavailable: return fmt::format("backend unavailable: {}", error.message());
  }
  // Reached only for a kind value outside the enumerators; the switch has no default case.
  return fmt::format("invalid input: {}", error.message());
}

std::string debug(const PcmError& error) {
  switch (error.kind()) {
    // The {:?} format puts the message in quotes and escapes special characters, so line breaks in
    // it stay visible as escapes.
    case PcmError::Kind::IoError: return fmt::format("PcmError::IoError({:?})", error.message());
    case PcmError::Kind::DecodeError: return fmt::format("PcmError::DecodeError({:?})", error.message());
    case PcmError::Kind::EncodeError: return fmt::format("PcmError::EncodeError({:?})", error.message());
    case PcmError::Kind::UnsupportedSampleRate:
      return fmt::format("PcmError::UnsupportedSampleRate({})", error.sample_rate());
    case PcmError::Kind::InvalidInput: return fmt::format("PcmError::InvalidInput({:?})", error.message());
    case PcmError::Kind::AllocationFailed:
      // Doubled braces print as single ones, giving PcmError::AllocationFailed { context: "ring",
      // requested_bytes: 4096 }.
      return fmt::format("PcmError::AllocationFailed {{ context: {:?}, requested_bytes: {} }}", error.message(),
                         error.requested_bytes());
    case PcmError::Kind::BackendUnavailable: return fmt::format("PcmError::BackendUnavailable({:?})", error.message());
  }
  return "PcmError";
}

}  // namespace tambrelo
