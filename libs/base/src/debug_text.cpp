/*
 * Turns numbers and records into debug text. DebugStruct appends to one string as fields arrive,
 * and has_fields_ decides both the separator before a field and whether a closing brace is needed.
 */
#include "tambrelo/base/debug_text.hpp"

#include <cmath>

#include <fmt/format.h>

namespace tambrelo {
namespace {

template <typename F>
std::string shortest(F value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  std::string text = fmt::format("{}", value);
  // An exponent counts as a float mark too: "1" becomes "1.0", while "1e+20" stays as it is.
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

}  // namespace

std::string debug_number(double value) { return shortest(value); }
std::string debug_number(float value) { return shortest(value); }

std::string debug_tuple(std::string_view name, std::string_view inner) {
  std::string out(name);
  out += '(';
  out += inner;
  out += ')';
  return out;
}

DebugStruct::DebugStruct(std::string_view name) : out_(name) {}

DebugStruct& DebugStruct::text(std::string_view field, std::string_view value) {
  out_ += has_fields_ ? ", " : " { ";
  out_ += field;
  out_ += ": ";
  out_ += value;
  has_fields_ = true;
  return *this;
}

// The brace goes on a copy, so finish() may be called again or more fields added.
std::string DebugStruct::finish() const { return has_fields_ ? out_ + " }" : out_; }

}  // namespace tambrelo
