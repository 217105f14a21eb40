#pragma once
// What bank discovery tells the user: where the piano came from and how the
// search went. Copies are deep; two statuses are equal when they have the
// same variant and equal fields, paths compared component by component.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace tambrelo {

struct BankSource {
  struct BuiltIn {
    friend bool operator==(const BuiltIn&, const BuiltIn&) = default;
  };
  struct ExternalManifest {
    std::filesystem::path root;      // the bank folder
    std::filesystem::path manifest;  // the manifest path inside it
    friend bool operator==(const ExternalManifest&, const ExternalManifest&) = default;
  };

  std::variant<BuiltIn, ExternalManifest> value;

  static BankSource built_in() { return {BuiltIn{}}; }
  // "built-in" or "external-manifest".
  std::string_view report_name() const noexcept;

  friend bool operator==(const BankSource&, const BankSource&) = default;
};

struct BankStatus {
  // Published by the actor while discovery runs; discovery never returns it.
  struct Loading {
    std::string stage;
    std::uint8_t progress_percent;  // no initialiser: it would make the variant not default-constructible here
    friend bool operator==(const Loading&, const Loading&) = default;
  };
  // The streamed bank is in use.
  struct Ready {
    BankSource source;
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  // The built-in piano plays because the set is not installed.
  struct Degraded {
    std::string reason;
    BankSource source;
    friend bool operator==(const Degraded&, const Degraded&) = default;
  };
  // A bank folder was found and failed; the reason is its first failure.
  struct Invalid {
    std::filesystem::path root;
    std::string reason;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };

  std::variant<Loading, Ready, Degraded, Invalid> value;

  static BankStatus loading(std::string stage, std::uint8_t percent) {
    return BankStatus{Loading{std::move(stage), percent}};
  }

  // "loading", "ready", "degraded" or "invalid".
  std::string_view report_name() const noexcept;

  friend bool operator==(const BankStatus&, const BankStatus&) = default;
};

}  // namespace tambrelo
