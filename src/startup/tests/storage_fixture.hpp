/*
 * Gives a test an empty folder of its own and a record of what the storage code warned about.
 * SetUp makes the folder and hangs a sink on the shared storage logger, and TearDown undoes both.
 * A derived fixture that overrides SetUp must call this one before it uses root() or warnings().
 */
#pragma once
// A private folder per test and the warnings logged on the storage target.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "startup/storage/atomic_file.hpp"
#include "tambrelo/base/logging.hpp"

namespace tambrelo::test {

class WarningSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> messages;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Copies the text, because the payload is only a view that ends with the call.
    if (msg.level >= spdlog::level::warn) messages.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the test's name keeps tests within one run
    // apart.
    root_ = std::filesystem::temp_directory_path() / ("tambrelo-storage-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    logger_ = log_target("tambrelo::startup::storage");
    sink_ = std::make_shared<WarningSink>();
    logger_->sinks().push_back(sink_);
  }

  void TearDown() override {
    auto& sinks = logger_->sinks();
    // Removed by identity, since other sinks may have been added to the logger after it.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    std::filesystem::remove_all(root_);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::vector<std::string>& warnings() const { return sink_->messages; }

  static void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(write_file_atomically(path, bytes, true), AtomicWrite::Written);
  }

  static std::string read(const std::filesystem::path& path) {
    Result<std::string> bytes = read_file_bytes(path);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a failed
    // read yields an empty string.
    EXPECT_TRUE(bytes) << path;
    return bytes ? *bytes : std::string();
  }

  // Names in the folder that start with the prefix.
  static std::vector<std::string> names_with_prefix(const std::filesystem::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path root_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<WarningSink> sink_;
};

}  // namespace tambrelo::test
