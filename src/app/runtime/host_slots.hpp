#pragma once
// The application object as the toolkit's native runner drives it: update
// each pass, save into the runner's storage every 15 s and at exit, the
// window cleared with the style's panel fill. The toolkit's own memory is not
// kept between runs.

#include <chrono>
#include <memory>

#include "app/runtime/piano_app.hpp"
#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo {

inline constexpr std::chrono::seconds kAutoSaveInterval{15};

class PianoAppSlots final : public toolkit::App {
 public:
  // `storage` is where saves go (none: nothing is saved).
  PianoAppSlots(std::unique_ptr<PianoApp> app, KeyValueStorage* storage) : app_(std::move(app)), storage_(storage) {}

  void update(toolkit::Region& root) override { app_->update(root); }
  void save(toolkit::Storage&) override {
    if (storage_ != nullptr) {
      app_->save(*storage_);
    }
  }
  void on_exit() override {}
  std::chrono::milliseconds auto_save_interval() const override { return kAutoSaveInterval; }

  PianoApp& app() { return *app_; }

 private:
  std::unique_ptr<PianoApp> app_;
  KeyValueStorage* storage_;
};

}  // namespace tambrelo
