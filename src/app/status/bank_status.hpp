#pragma once
// What the piano library reports about the sample set. The record belongs to
// bank discovery; the status snapshot carries it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace tambrelo {

struct BankSource {
  struct BuiltIn {
    friend bool operator==(const BuiltIn&, const BuiltIn&) = default;
  };
  struct ExternalManifest {
    std::filesystem::path root;      // the bank folder
    std::filesystem::path manifest;  // its manifest file
    friend bool operator==(const ExternalManifest&, const ExternalManifest&) = default;
  };

  std::variant<BuiltIn, ExternalManifest> value;

  friend bool operator==(const BankSource&, const BankSource&) = default;
};

struct BankStatus {
  struct Loading {
    std::string stage;
    std::uint8_t percent;
    friend bool operator==(const Loading&, const Loading&) = default;
  };
  struct Ready {
    BankSource source;
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct Degraded {
    std::string reason;
    BankSource source;
    friend bool operator==(const Degraded&, const Degraded&) = default;
  };
  struct Invalid {
    std::filesystem::path bank_folder;
    std::string reason;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };

  std::variant<Loading, Ready, Degraded, Invalid> value;

  static BankStatus loading(std::string stage, std::uint8_t percent) {
    return BankStatus{Loading{std::move(stage), percent}};
  }

  friend bool operator==(const BankStatus&, const BankStatus&) = default;
};

}  // namespace tambrelo
