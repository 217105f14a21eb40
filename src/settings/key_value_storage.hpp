#pragma once
// The window runner's key/value text storage. The application object reads
// and writes its settings through it; the runner decides when to flush.

#include <optional>
#include <string>
#include <string_view>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

class KeyValueStorage {
 public:
  virtual ~KeyValueStorage() = default;

  virtual std::optional<std::string> get_string(std::string_view key) const = 0;
  virtual void set_string(std::string_view key, std::string value) = 0;
  virtual void remove(std::string_view key) = 0;
  virtual void flush() = 0;
  // Why the last flush could not write the storage's file (its warning), or
  // none when it wrote or had nothing to write since the last that did.
  virtual std::optional<std::string> write_failure() const { return std::nullopt; }

  // Called when a value read from this storage turned out to be damaged:
  // keeps the bytes the storage was loaded from under a new name beside its
  // file, so that no later flush can lose them. Gives the copy's path, or none
  // when the storage has no file. Changes nothing the storage holds.
  virtual Result<std::optional<std::string>> keep_damaged_copy() const { return std::nullopt; }
};

}  // namespace tambrelo
