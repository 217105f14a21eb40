// The settings text and the save path: the software host saves and flushes
// after every pass, so an unchanged save must cost a record comparison and
// nothing more, while a changed one pays two fsyncs on the main thread.

#include <filesystem>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "settings/environment_overrides.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_store.hpp"
#include "startup/storage/preferences_store.hpp"

namespace {

using namespace tambrelo;

void BM_FormatDefaultSettings(benchmark::State& state) {
  AppSettings settings;
  for (auto _ : state) {
    auto text = format_settings_json(settings);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatDefaultSettings)->Unit(benchmark::kMicrosecond);

void BM_ParseDefaultSettings(benchmark::State& state) {
  const std::string text = *format_settings_json(AppSettings{});
  for (auto _ : state) {
    auto settings = parse_settings_json(text);
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(BM_ParseDefaultSettings)->Unit(benchmark::kMicrosecond);

class PreferencesFolder {
 public:
  PreferencesFolder()
      : folder_(std::filesystem::temp_directory_path() / ("tambrelo-settings-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
  }
  ~PreferencesFolder() { std::filesystem::remove_all(folder_); }
  std::filesystem::path file() const { return folder_ / "tambrelo-v3.ron"; }

 private:
  std::filesystem::path folder_;
};

void BM_UnchangedSaveAndFlush(benchmark::State& state) {
  PreferencesFolder folder;
  PreferencesStore store = PreferencesStore::load(folder.file());
  SettingsState settings = SettingsState::open(&store, EnvironmentOverrides{});
  settings.save(store);
  store.flush();
  for (auto _ : state) {
    settings.save(store);
    store.flush();
  }
}
BENCHMARK(BM_UnchangedSaveAndFlush)->Unit(benchmark::kNanosecond);

// A dragged slider: one changed value per pass, written with both fsyncs.
void BM_ChangedSaveAndFlush(benchmark::State& state) {
  PreferencesFolder folder;
  PreferencesStore store = PreferencesStore::load(folder.file());
  SettingsState settings = SettingsState::open(&store, EnvironmentOverrides{});
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    settings.persisted.master_gain = flip ? 0.5f : 0.6f;
    settings.save(store);
    store.flush();
  }
}
BENCHMARK(BM_ChangedSaveAndFlush)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

}  // namespace
