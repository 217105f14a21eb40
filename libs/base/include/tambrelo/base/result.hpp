#pragma once
// Fallible operations return Result<T>: a value, or an Error carrying the
// English message (lower-case, no final full stop, cause after ": ").

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tambrelo {

struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = tl::expected<T, Error>;

using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error{std::move(message)}); }

}  // namespace tambrelo
