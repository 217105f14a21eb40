// Writes the fixture piano bank into a folder, optionally with the source of
// its contract and with one thing broken:
//
//   tambrelo-fixture-bank PARENT [--contract-source FILE] [--signature-only]
//       [--frames N] [--file-bytes N] [--flip-byte SAMPLE] [--truncate SAMPLE BYTES]
//       [--link-folder FOLDER] [--undeclared PATH]

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fixture_bank/fixture_bank.hpp"

namespace {

using namespace tambrelo::fixture;

// Accepts the text only when all of it is a decimal count that fits 64 bits. from_chars stops at
// the first character it cannot use and still reports success, so "12x" would give 12; comparing
// end with the end of the text rejects it. Empty text, a minus sign and overflow come back as
// errors.
std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size())
    throw std::runtime_error("not a count: " + std::string(text));
  return value;
}

// Parses the whole command line before anything is written, so an unknown option or a bad count
// throws with the disk untouched. Mutations are queued meanwhile and run in command-line order
// once the complete bank exists.
int run(const std::vector<std::string_view>& args) {
  if (args.empty()) throw std::runtime_error("usage: tambrelo-fixture-bank PARENT [options]");
  const std::filesystem::path parent(args[0]);
  FixtureBankOptions options;
  std::string contract_file;
  std::vector<std::function<void(GeneratedBank&)>> mutations;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view option = args[i];
    // Advances i past the value it takes, so the loop does not read that value as an option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::runtime_error(fmt::format("{} needs a value", option));
      return std::string(args[++i]);
    };
    if (option == "--contract-source") {
      contract_file = value();
    } else if (option == "--signature-only") {
      options.audio = SampleAudio::OggSignatureOnly;
    } else if (option == "--frames") {
      options.frames = number(value());
    } else if (option == "--file-bytes") {
      options.audio_file_bytes = number(value());
    } else if (option == "--flip-byte") {
      // The init capture calls value() here, during parsing; the queued lambda owns its string and
      // no longer depends on i.
      mutations.push_back([sample = value()](GeneratedBank& bank) { flip_byte(bank, sample, 100); });
    } else if (option == "--truncate") {
      // Two statements fix the order, sample first and then bytes, since each value() call
      // consumes an argument.
      const std::string sample = value();
      const std::uint64_t bytes = number(value());
      mutations.push_back([sample, bytes](GeneratedBank& bank) { truncate_file(bank, sample, bytes); });
    } else if (option == "--link-folder") {
      mutations.push_back([folder = value()](GeneratedBank& bank) { replace_folder_with_link(bank, folder); });
    } else if (option == "--undeclared") {
      mutations.push_back([path = value()](GeneratedBank& bank) { add_undeclared_file(bank, path); });
    } else {
      throw std::runtime_error(fmt::format("unknown option {}", option));
    }
  }

  GeneratedBank bank = write_fixture_bank(parent, options);
  for (const auto& mutate : mutations) mutate(bank);
  if (!contract_file.empty()) {
    std::ofstream out(contract_file, std::ios::trunc);
    out << contract_source(bank.contract);
    if (!out) throw std::runtime_error("cannot write " + contract_file);
  }
  fmt::print("{}: {} audio files\n", bank.bank_folder.string(), bank.manifest.files.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Skips the program name. The views point into argv, which outlives run.
    return run(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tambrelo-fixture-bank: %s\n", error.what());
    return 1;
  }
}
