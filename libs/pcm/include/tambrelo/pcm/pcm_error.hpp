#pragma once
// The error of the audio-stream layer: opening, decoding and starting audio
// sources and their workers. Each kind shows one display text.

#include <cstdint>
#include <string>

namespace tambrelo {

class PcmError {
 public:
  enum class Kind : std::uint8_t {
    IoError = 0,
    DecodeError = 1,
    EncodeError = 2,
    UnsupportedSampleRate = 3,
    InvalidInput = 4,
    AllocationFailed = 5,
    BackendUnavailable = 6,
  };

  static PcmError io_error(std::string message);
  static PcmError decode_error(std::string message);
  static PcmError encode_error(std::string message);
  static PcmError unsupported_sample_rate(std::uint32_t rate);
  static PcmError invalid_input(std::string message);
  static PcmError allocation_failed(std::string context, std::uint64_t requested_bytes);
  static PcmError backend_unavailable(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The carried text: the message, or the context of AllocationFailed; empty
  // for UnsupportedSampleRate.
  const std::string& message() const noexcept { return message_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  std::uint64_t requested_bytes() const noexcept { return requested_bytes_; }

  friend bool operator==(const PcmError&, const PcmError&) = default;

 private:
  PcmError(Kind kind, std::string message, std::uint32_t rate, std::uint64_t bytes)
      : kind_(kind), message_(std::move(message)), sample_rate_(rate), requested_bytes_(bytes) {}

  Kind kind_;
  std::string message_;
  std::uint32_t sample_rate_;
  std::uint64_t requested_bytes_;
};

// "invalid input: …" and the other display texts.
std::string display(const PcmError& error);
// Case and fields, for stop texts: PcmError::InvalidInput("…").
std::string debug(const PcmError& error);

}  // namespace tambrelo
