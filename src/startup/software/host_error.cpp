/*
 * Builds the software host's errors and turns them into two texts: a short one for messages and a
 * debug form that shows the kind with its fields. The factories fill one alternative of the
 * variant, and text, debug and source branch on which one is held. A suppressed error nests a
 * whole HostError, so its debug form is made by recursion.
 */
#include "startup/software/host_error.hpp"

#include <fmt/format.h>

namespace tambrelo {
namespace {

// A text as the debug form quotes it.
std::string quoted(std::string_view text) {
  // Only quotes and backslashes are escaped: a"b becomes "a\"b". Other characters, line breaks
  // included, pass through unchanged.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + '"';
}

}  // namespace

HostError HostError::pixel_buffer(std::string_view operation, std::string error) {
  return HostError{host_error::PixelBuffer{std::string(operation), std::move(error)}};
}

HostError HostError::event_loop(std::string error) { return HostError{host_error::EventLoop{std::move(error)}}; }

HostError HostError::suppressed_event_loop(std::string event_loop_error, HostError suppressed) {
  // The inner error sits behind a shared pointer because a HostError cannot contain itself by
  // value; copies of the outer error share it.
  return HostError{host_error::SuppressedEventLoop{std::move(event_loop_error),
                                                   std::make_shared<const HostError>(std::move(suppressed))}};
}

HostError HostError::create_window_os(std::string error) {
  return HostError{host_error::CreateWindowOs{std::move(error)}};
}

std::string HostError::text() const {
  if (const auto* e = std::get_if<host_error::PixelBuffer>(&kind)) {
    return fmt::format("error calling {}", e->operation);
  }
  if (std::holds_alternative<host_error::EventLoop>(kind)) {
    return "the SDL event loop has failed";
  }
  if (std::holds_alternative<host_error::SuppressedEventLoop>(kind)) {
    return "the software renderer and the SDL event loop have both failed";
  }
  // CreateWindowOs is the one kind left; a new alternative in the variant needs its own branch
  // above, here and in debug.
  return "an operating-system error occurred while creating the SDL window";
}

std::string HostError::debug() const {
  if (const auto* e = std::get_if<host_error::PixelBuffer>(&kind)) {
    return fmt::format("PixelBuffer {{ operation: {}, error: {} }}", quoted(e->operation), quoted(e->error));
  }
  if (const auto* e = std::get_if<host_error::EventLoop>(&kind)) {
    return fmt::format("EventLoop({})", quoted(e->error));
  }
  if (const auto* e = std::get_if<host_error::SuppressedEventLoop>(&kind)) {
    return fmt::format("SuppressedEventLoop {{ event_loop_error: {}, suppressed: {} }}", quoted(e->event_loop_error),
                       e->suppressed->debug());
  }
  // std::get throws if another kind is held, so the branches above must cover all the rest.
  return fmt::format("CreateWindowOs({})", quoted(std::get<host_error::CreateWindowOs>(kind).error));
}

const HostError* HostError::source() const {
  const auto* both = std::get_if<host_error::SuppressedEventLoop>(&kind);
  // The pointer is borrowed: it is valid while this error, or a copy sharing the inner one, lives.
  return both != nullptr ? both->suppressed.get() : nullptr;
}

}  // namespace tambrelo
