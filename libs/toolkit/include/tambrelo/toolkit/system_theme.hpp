#pragma once
// The desktop's light or dark preference, from the desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting on the session bus:
// 1 is dark, 2 light, anything else (or no answer) dark. Read once at
// connection, with a short bounded wait; then its change signal is checked
// without blocking, once a frame. Only the bus named in
// DBUS_SESSION_BUS_ADDRESS is used; none is ever started. Main thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tambrelo/toolkit/style.hpp"

namespace tambrelo::toolkit {

class SystemThemeWatcher {
 public:
  // The bus of DBUS_SESSION_BUS_ADDRESS; without one, a watcher that says
  // dark at once and never changes.
  static std::unique_ptr<SystemThemeWatcher> from_environment(
      std::chrono::milliseconds first_answer_wait = std::chrono::milliseconds(250));
  // A given bus address (tests); an empty address means no bus.
  static std::unique_ptr<SystemThemeWatcher> connect(
      std::string_view address, std::chrono::milliseconds first_answer_wait = std::chrono::milliseconds(250));

  ~SystemThemeWatcher();
  SystemThemeWatcher(const SystemThemeWatcher&) = delete;
  SystemThemeWatcher& operator=(const SystemThemeWatcher&) = delete;

  // The theme as last known, after taking every change signal that arrived
  // (never waits).
  Theme poll();
  Theme theme() const { return theme_; }
  bool connected() const;

  struct Bus;

 private:
  SystemThemeWatcher();
  std::unique_ptr<Bus> bus_;
  Theme theme_ = Theme::Dark;
};

// The portal's color-scheme value as a theme.
Theme theme_from_color_scheme(std::optional<std::uint32_t> value);

}  // namespace tambrelo::toolkit
