#pragma once
// Why the software back end could not start or stopped: the presenter, the
// SDL event loop, both, or the window's creation.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tambrelo {

struct HostError;

namespace host_error {

// "create_surface", "resize" or "present", and the presenter's own words.
struct PixelBuffer {
  std::string operation;
  std::string error;
};
struct EventLoop {
  std::string error;
};
// The loop failed while the host held an error of its own.
struct SuppressedEventLoop {
  std::string event_loop_error;
  std::shared_ptr<const HostError> suppressed;
};
struct CreateWindowOs {
  std::string error;
};

}  // namespace host_error

struct HostError {
  std::variant<host_error::PixelBuffer, host_error::EventLoop, host_error::SuppressedEventLoop,
               host_error::CreateWindowOs>
      kind;

  static HostError pixel_buffer(std::string_view operation, std::string error);
  static HostError event_loop(std::string error);
  static HostError suppressed_event_loop(std::string event_loop_error, HostError suppressed);
  static HostError create_window_os(std::string error);

  // "error calling resize", "the SDL event loop has failed", ...
  std::string text() const;
  // The kind and its fields, as standard error shows it when start-up fails.
  std::string debug() const;
  // The suppressed host error of SuppressedEventLoop; none for the others.
  const HostError* source() const;
};

}  // namespace tambrelo
