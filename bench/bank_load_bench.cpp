// Loading the fixture bank as the program loads the pinned one: discovery's
// load of one folder (manifest, validation, legal files and SFZ documents,
// verification of 641 audio files, assembly of the streamed bank from their
// 250 ms attack prefixes). The files are real Ogg Vorbis grown to 1 MiB each,
// so hashing reads what a full-length set would read. Wall time on the
// machine's cores (the load itself runs on one thread), and the resident
// bytes that the assembled bank adds.
//
// TAMBRELO_BENCH_BANK_FILE_BYTES changes the file size (default 1048576).

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "audio/discovery/discovery.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"
#include "fixture_bank/fixture_bank.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tambrelo;

std::uint64_t file_bytes() {
  if (const char* text = std::getenv("TAMBRELO_BENCH_BANK_FILE_BYTES")) {
    const auto value = std::strtoull(text, nullptr, 10);
    if (value > 0) return value;
  }
  return 1 << 20;
}

// Resident set size from /proc/self/statm.
std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The bank, written once and removed at exit.
struct Bank {
  fs::path parent;
  fixture::GeneratedBank bank;

  Bank() {
    std::string pattern = (fs::temp_directory_path() / "tambrelo-bank-load-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    parent = pattern;
    fixture::FixtureBankOptions options;
    options.audio_file_bytes = file_bytes();
    bank = fixture::write_fixture_bank(parent, options);
  }
  ~Bank() {
    std::error_code ignored;
    fs::remove_all(parent, ignored);
  }
};

const Bank& bank() {
  static const Bank made;
  return made;
}

void BM_LoadFixtureBank(benchmark::State& state) {
  const Bank& b = bank();
  const DiscoveryProgress progress = [](std::uint8_t, std::string_view) {};
  const DiscoveryCancel cancel = [] { return false; };
  std::uint64_t added = 0;
  std::uint64_t resident = 0;
  std::uint64_t prefix_bytes = 0;
  for (auto _ : state) {
    const std::uint64_t before = resident_bytes();
    BankDiscovery result = load_piano_bank(b.bank.bank_folder, progress, cancel, b.bank.contract);
    const std::uint64_t after = resident_bytes();
    const auto* loaded = std::get_if<BankDiscovery::Loaded>(&result.value);
    const auto* streamed = loaded != nullptr ? std::get_if<PianoSource::Streamed>(&loaded->piano.value) : nullptr;
    if (streamed == nullptr) {
      state.SkipWithError("the fixture bank did not load");
      return;
    }
    // Later iterations reuse the memory the earlier banks gave back.
    added = std::max(added, after > before ? after - before : 0);
    resident = std::max(resident, after);
    prefix_bytes = streamed->bank->budget().prefix_bytes;
    benchmark::DoNotOptimize(result);
  }
  state.counters["files"] = 641;
  state.counters["file_bytes"] = static_cast<double>(file_bytes());
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["resident_bytes"] = static_cast<double>(resident);
  state.counters["resident_added_bytes"] = static_cast<double>(added);
  state.counters["prefix_bytes"] = static_cast<double>(prefix_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 641 * file_bytes()));
}
BENCHMARK(BM_LoadFixtureBank)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
