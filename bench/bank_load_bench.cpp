// Loading the fixture bank as the program loads the pinned one: discovery's
// load of one folder (manifest, validation, legal files and SFZ documents,
// verification of 641 audio files, assembly of the streamed bank from their
// 250 ms attack prefixes). The files are real Ogg Vorbis grown to 1 MiB each,
// so hashing reads what a full-length set would read. Wall time on the
// machine's cores (hashing and prefix decoding spread over them, each prefix
// decoded as soon as its file's digest matched, so verify_ms holds the
// decoding and prefixes_ms is assembly taking the prefixes; run it under
// `taskset -c 0,1` for two), where it goes, the resident bytes that the
// assembled bank adds, the processor time and page faults of one load (all
// threads), and `openssl dgst -sha256` over the same files.
//
// TAMBRELO_BENCH_BANK_FILE_BYTES changes the file size (default 1048576).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/discovery/discovery.hpp"
#include "fixture_bank/fixture_bank.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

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

// Processor time of the process's threads in ms, and its minor page faults.
std::pair<double, std::uint64_t> process_usage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_usec);
  };
  return {ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<std::uint64_t>(usage.ru_minflt)};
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

// Wall time of `openssl dgst -sha256` over the bank's audio files, the best
// of three: what hashing the same bytes costs a tool made for it. 0 when the
// tool cannot be started.
double digest_tool_ms(const Bank& b) {
  std::vector<std::string> args{"openssl", "dgst", "-sha256"};
  for (const std::string& sample : b.bank.program.samples) args.push_back((b.bank.audio_root / sample).string());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  double best = 0.0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) break;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    best = best == 0.0 ? ms : std::min(best, ms);
  }
  posix_spawn_file_actions_destroy(&actions);
  return best;
}

void BM_LoadFixtureBank(benchmark::State& state) {
  const Bank& b = bank();
  // Where the time goes: up to the first hashing report (manifest and
  // documents), hashing (to 44), prefixes (45 to 92), the rest.
  using Clock = std::chrono::steady_clock;
  Clock::time_point start, hashing, hashed, decoded;
  const DiscoveryProgress progress = [&](std::uint8_t percent, std::string_view) {
    const auto now = Clock::now();
    if (percent == 6) hashing = now;
    if (percent == 44) hashed = now;
    if (percent == 92) decoded = now;
  };
  const DiscoveryCancel cancel = [] { return false; };
  std::uint64_t added = 0;
  std::uint64_t resident = 0;
  std::uint64_t prefix_bytes = 0;
  double before_hashing_ms = 0.0, verify_ms = 0.0, prefix_ms = 0.0, cpu_ms = 0.0;
  std::uint64_t faults = 0;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : state) {
    const std::uint64_t before = resident_bytes();
    const auto [cpu_before, faults_before] = process_usage();
    start = Clock::now();
    BankDiscovery result = load_piano_bank(b.bank.bank_folder, progress, cancel, b.bank.contract);
    const auto [cpu_after, faults_after] = process_usage();
    cpu_ms += cpu_after - cpu_before;
    faults += faults_after - faults_before;
    // The first report comes after the first file's hash.
    before_hashing_ms += ms(hashing - start);
    verify_ms += ms(hashed - start);
    prefix_ms += ms(decoded - hashed);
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
  state.counters["to_first_hash_ms"] = before_hashing_ms / static_cast<double>(state.iterations());
  state.counters["verify_ms"] = verify_ms / static_cast<double>(state.iterations());
  state.counters["prefixes_ms"] = prefix_ms / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["page_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  const double tool_ms = digest_tool_ms(b);
  state.counters["digest_tool_ms"] = tool_ms;
  if (tool_ms > 0.0) state.counters["verify_over_digest_tool"] = state.counters["verify_ms"] / tool_ms;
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
