#pragma once
// The application object for benchmarks: a stand-in actor that takes every
// action, no environment overrides, no CJK font, English, and a count of
// style installations.

#include <atomic>
#include <memory>
#include <optional>

#include "app/runtime/app_theme.hpp"
#include "app/runtime/piano_app.hpp"

namespace tambrelo {

// Takes every action; the bench measures the application's side.
class AcceptingActor final : public ActorLink {
 public:
  bool send_action(PerformanceAction) override { return true; }
  void request(ActorRequest) override {}
  void refresh_status() override {}
  const RuntimeStatus& status() const override { return status_; }
  void set_master_gain(float) override {}

 private:
  RuntimeStatus status_ = RuntimeStatus::waiting();
};

inline PianoAppServices bench_services(std::shared_ptr<std::atomic<int>> installs) {
  PianoAppServices services;
  services.read_overrides = [] { return EnvironmentOverrides{}; };
  services.find_cjk_font = []() -> std::optional<FoundFont> { return std::nullopt; };
  services.detect_system_locale = [] { return UiLocale::English; };
  services.install_theme = [installs](toolkit::Context& ctx, ThemeMode theme, float scale, bool software) {
    ++*installs;
    return install_app_theme(ctx, theme, scale, software);
  };
  services.spawn_actor = [](ActorSpawn) -> std::unique_ptr<ActorLink> { return std::make_unique<AcceptingActor>(); };
  return services;
}

}  // namespace tambrelo
