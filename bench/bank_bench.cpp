// Bank hashing: verification of a generated tree of 641 files of 1 MiB each
// (length, SHA-256 and Ogg signature through 64 KiB reads), beside
// `openssl dgst -sha256` over the same files in the same run, and the time
// for the largest single file, which bounds how long a cancel request waits.
//
// TAMBRELO_BENCH_BANK_FILE_BYTES changes the file size (default 1048576).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "audio/audio_files/bank_file_check.hpp"
#include "audio/audio_files/bank_files.hpp"
#include "audio/audio_files/sha256.hpp"
#include "audio/paths/bank_paths.hpp"

// Builds one temporary bank and times two ways of reading it: verify_bank_files in this process
// and an openssl child process. The tree is made by the first call of tree(), which the benchmarks
// place before their timed loops, so generation stays out of the measurements. verify_once and
// openssl_once each return their own elapsed seconds, which the benchmarks pass on as manual time
// or add up for a throughput ratio.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tambrelo;

constexpr std::size_t kFiles = 641;

std::size_t file_bytes() {
  if (const char* text = std::getenv("TAMBRELO_BENCH_BANK_FILE_BYTES")) {
    const auto value = std::strtoull(text, nullptr, 10);
    // The floor of 4 leaves room for the "OggS" bytes that Tree writes over the start of its
    // buffer. Text that does not begin with a number parses as 0, so it ends at the default too.
    if (value >= 4) return static_cast<std::size_t>(value);
  }
  return 1 << 20;
}

// The generated tree, made once and removed at exit.
struct Tree {
  fs::path root;
  fs::path audio_root;
  std::vector<FileDescriptor> files;
  DefaultProgramRegions program;
  std::vector<std::string> absolute_paths;
  std::uint64_t total_bytes = 0;

  Tree() {
    std::string pattern = (fs::temp_directory_path() / "tambrelo-bank-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so root can be taken from pattern only after this
    // call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    audio_root = root / "bank";
    const std::size_t size = file_bytes();
    std::string bytes(size, '\0');
    // The xorshift state must not be zero, or every step would yield zero again. It carries on
    // from file to file, which is what makes the contents differ.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < kFiles; ++i) {
      // "OggS" then pseudo-random bytes, different in every file.
      bytes.replace(0, 4, "OggS");
      for (std::size_t j = 4; j < size; ++j) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[j] = static_cast<char>(state);
      }
      // Integer division puts 64 files in a folder: file 130 goes to samples/02/sample130.ogg, and
      // the last, 640, is alone in samples/10.
      const std::string path = fmt::format("samples/{:02}/sample{:03}.ogg", i / 64, i);
      fs::create_directories((audio_root / path).parent_path());
      // The temporary stream closes at the end of this statement, so its buffer is flushed before
      // anything reads the file.
      std::ofstream(audio_root / path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
      Sha256 sha;
      sha.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
      files.push_back({path, size, Sha256::hex(sha.finish()), 48000, 2, 14400, {"sustain"}});
      RegionDescriptor region;
      region.index = i;
      region.category = "sustain";
      region.sample = path;
      program.regions.push_back(region);
      program.samples.insert(path);
      absolute_paths.push_back((audio_root / path).string());
      total_bytes += size;
    }
  }
  ~Tree() {
    // With an error code, remove_all reports a failed removal instead of throwing, and an
    // exception leaving a destructor would end the process.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const Tree& tree() {
  static const Tree instance;
  return instance;
}

double verify_once() {
  const auto start = std::chrono::steady_clock::now();
  auto verified = verify_bank_files(
      tree().audio_root, tree().files, tree().program, [](std::uint8_t, std::string_view) {}, [] { return false; });
  if (!verified) {
    fmt::print(stderr, "bank_bench: {}\n", verified.error().message);
    std::abort();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `openssl dgst -sha256` over every file, its output dropped; the seconds it
// took, or a negative value when the program cannot run.
double openssl_once() {
  std::vector<char*> argv;
  // argv needs writable char pointers, so these strings own the argument text and must live until
  // the spawn call returns.
  std::string program = "openssl", command = "dgst", digest = "-sha256";
  argv.push_back(program.data());
  argv.push_back(command.data());
  argv.push_back(digest.data());
  std::vector<std::string> paths = tree().absolute_paths;
  for (auto& path : paths) argv.push_back(path.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  // posix_spawnp returns an error number and looks openssl up in PATH. The clock is already
  // running, so starting the process counts.
  const int spawned = posix_spawnp(&child, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  // A child that could not execute the program may show up here as exit status 127 instead of a
  // spawn error.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VerifyBankFiles(benchmark::State& state) {
  tree();
  for (auto _ : state) state.SetIterationTime(verify_once());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree().total_bytes));
  state.counters["files"] = static_cast<double>(kFiles);
}
BENCHMARK(BM_VerifyBankFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpensslDgst(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    const double seconds = openssl_once();
    if (seconds < 0) {
      state.SkipWithError("openssl dgst could not run");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree().total_bytes));
}
BENCHMARK(BM_OpensslDgst)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both in one iteration, so the ratio compares like with like.
void BM_VerifyAgainstOpenssl(benchmark::State& state) {
  tree();
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    ours += verify_once();
    const double seconds = openssl_once();
    if (seconds < 0) {
      state.SkipWithError("openssl dgst could not run");
      return;
    }
    theirs += seconds;
  }
  const double megabytes = static_cast<double>(state.iterations() * tree().total_bytes) / 1e6;
  state.counters["ours_MB/s"] = megabytes / ours;
  state.counters["openssl_MB/s"] = megabytes / theirs;
  // Above 1 means verification was faster: 0.5 s against 0.4 s for openssl gives 0.8, so
  // verification was slower.
  state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_VerifyAgainstOpenssl)->Unit(benchmark::kMillisecond);

// One file: how long the cancel predicate can wait.
void BM_LargestFile(benchmark::State& state) {
  // All generated files have the same size, so the first one stands for the largest.
  const FileDescriptor& file = tree().files.front();
  for (auto _ : state) {
    auto resolved = resolve_bank_path(tree().audio_root, file.path);
    auto status = verify_bank_file(*resolved, file.bytes, file.sha256, true);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_LargestFile)->Unit(benchmark::kMicrosecond);

}  // namespace
