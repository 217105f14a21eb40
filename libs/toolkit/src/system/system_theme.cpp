/*
 * Tracks the desktop's light or dark preference through the settings portal on the D-Bus session
 * bus. connect() opens a private connection, registers on it, subscribes to the portal's change
 * signal and reads the current value, its method calls sharing one deadline. Only then does the
 * watcher get the connection; when an earlier step fails it has none, and poll() keeps returning
 * the theme it holds. poll() takes in whatever signals have arrived and never waits, so the owner
 * has to call it regularly to see changes.
 */
#include "tambrelo/toolkit/system_theme.hpp"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tambrelo::toolkit {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// A u32 inside any depth of variants.
std::optional<std::uint32_t> variant_u32(DBusMessageIter* it) {
  DBusMessageIter inner;
  DBusMessageIter* at = it;
  // ReadOne wraps the number in one variant and Read in two, so both come out here. The cap of
  // four ends the descent into a deeper nest, which then gives nothing.
  for (int depth = 0; depth < 4 && dbus_message_iter_get_arg_type(at) == DBUS_TYPE_VARIANT; ++depth) {
    dbus_message_iter_recurse(at, &inner);
    at = &inner;
  }
  if (dbus_message_iter_get_arg_type(at) != DBUS_TYPE_UINT32) {
    return std::nullopt;
  }
  dbus_uint32_t v = 0;
  dbus_message_iter_get_basic(at, &v);
  return v;
}

std::optional<std::string> next_string(DBusMessageIter* it) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) {
    return std::nullopt;
  }
  const char* s = nullptr;
  dbus_message_iter_get_basic(it, &s);
  // Steps on only after a match, so the next read sees the following argument; on another type the
  // iterator stays where it was.
  dbus_message_iter_next(it);
  return std::string(s ? s : "");
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never zero or less: a deadline missed by 1 ms would give -1, which libdbus takes as its own
  // long default timeout. A late call gets 1 ms instead.
  return static_cast<int>(std::clamp<long long>(left, 1, 60000));
}

// A blocking call that gives up at the deadline; the reply or nothing.
DBusMessage* call(DBusConnection* conn, DBusMessage* msg, Clock::time_point deadline, bool* unknown_method) {
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, msg, remaining_ms(deadline), &err);
  if (unknown_method) {
    *unknown_method = dbus_error_is_set(&err) && std::strcmp(err.name, DBUS_ERROR_UNKNOWN_METHOD) == 0;
  }
  dbus_error_free(&err);
  // The caller's reference to msg is used up here whatever the outcome. A reply that is not null
  // belongs to the caller, who must release it.
  dbus_message_unref(msg);
  return reply;
}

DBusMessage* settings_call(const char* method) {
  DBusMessage* msg = dbus_message_new_method_call(kPortalName, kPortalPath, kSettingsInterface, method);
  if (msg) {
    const char* ns = kAppearance;
    const char* key = kColorScheme;
    dbus_message_append_args(msg, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
  }
  return msg;
}

}  // namespace

// libdbus wants a private connection closed before its last reference goes. Holding it here covers
// each early return of connect() too.
struct SystemThemeWatcher::Bus {
  DBusConnection* conn = nullptr;
  ~Bus() {
    if (conn) {
      dbus_connection_close(conn);
      dbus_connection_unref(conn);
    }
  }
};

// Only 2 means light; 0, 1, an unknown number and a missing value all give dark.
Theme theme_from_color_scheme(std::optional<std::uint32_t> value) { return value == 2u ? Theme::Light : Theme::Dark; }

SystemThemeWatcher::SystemThemeWatcher() = default;
SystemThemeWatcher::~SystemThemeWatcher() = default;

bool SystemThemeWatcher::connected() const {
  return bus_ && bus_->conn && dbus_connection_get_is_connected(bus_->conn);
}

std::unique_ptr<SystemThemeWatcher> SystemThemeWatcher::from_environment(std::chrono::milliseconds first_answer_wait) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return connect(address ? address : "", first_answer_wait);
}

std::unique_ptr<SystemThemeWatcher> SystemThemeWatcher::connect(std::string_view address,
                                                                std::chrono::milliseconds first_answer_wait) {
  // Every failure below returns this watcher without a bus, not null, so callers can poll it all
  // the same.
  std::unique_ptr<SystemThemeWatcher> w(new SystemThemeWatcher());
  if (address.empty()) {
    return w;
  }
  Clock::time_point deadline = Clock::now() + first_answer_wait;

  // A private connection to that bus only; an autolaunch address would start
  // a bus, so it is not followed.
  std::string addr(address);
  // An address may list several transports separated by semicolons, so the word is looked for
  // anywhere in it, not just at the start.
  if (addr.find("autolaunch:") != std::string::npos) {
    return w;
  }
  DBusError err;
  dbus_error_init(&err);
  auto bus = std::make_unique<Bus>();
  bus->conn = dbus_connection_open_private(addr.c_str(), &err);
  dbus_error_free(&err);
  if (!bus->conn) {
    return w;
  }
  // Losing the bus must only stop the updates; with this flag on, libdbus would end the process.
  dbus_connection_set_exit_on_disconnect(bus->conn, FALSE);

  // Hello, with the bounded wait (dbus_bus_register would wait 25 s).
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  DBusMessage* named = hello ? call(bus->conn, hello, deadline, nullptr) : nullptr;
  const char* unique = nullptr;
  // unique points into the reply, so the reply is released only after the name has been set.
  if (!named || !dbus_message_get_args(named, nullptr, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID) ||
      !dbus_bus_set_unique_name(bus->conn, unique)) {
    if (named) {
      dbus_message_unref(named);
    }
    return w;
  }
  dbus_message_unref(named);

  // The change signal; without an error argument this does not wait.
  dbus_bus_add_match(bus->conn,
                     "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged',"
                     "path='/org/freedesktop/portal/desktop',arg0='org.freedesktop.appearance'",
                     nullptr);

  // The value now: ReadOne, or Read on portals that lack it.
  bool unknown = false;
  // The match above is sent before this read, so a change that falls between the two waits in the
  // queue for the first poll().
  DBusMessage* reply = nullptr;
  if (DBusMessage* one = settings_call("ReadOne")) {
    reply = call(bus->conn, one, deadline, &unknown);
  }
  // Only a portal that answered "unknown method" is asked again; after a timeout or another error
  // the second call would just use up more time.
  if (!reply && unknown && Clock::now() < deadline) {
    if (DBusMessage* read = settings_call("Read")) {
      reply = call(bus->conn, read, deadline, nullptr);
    }
  }
  if (reply) {
    DBusMessageIter it;
    if (dbus_message_iter_init(reply, &it)) {
      w->theme_ = theme_from_color_scheme(variant_u32(&it));
    }
    dbus_message_unref(reply);
  }
  w->bus_ = std::move(bus);
  return w;
}

Theme SystemThemeWatcher::poll() {
  if (!bus_ || !bus_->conn) {
    return theme_;
  }
  // Whatever arrived, without waiting.
  dbus_connection_read_write(bus_->conn, 0);
  // Empties the whole queue, so of several changes the last one wins. Other messages are dropped,
  // and each popped message is ours to release.
  while (DBusMessage* msg = dbus_connection_pop_message(bus_->conn)) {
    if (dbus_message_is_signal(msg, kSettingsInterface, "SettingChanged")) {
      DBusMessageIter it;
      if (dbus_message_iter_init(msg, &it)) {
        std::optional<std::string> ns = next_string(&it);
        std::optional<std::string> key = next_string(&it);
        // The match rule filters by namespace alone, so signals for other appearance keys arrive
        // as well and are passed over here.
        if (ns == kAppearance && key == kColorScheme) {
          theme_ = theme_from_color_scheme(variant_u32(&it));
        }
      }
    }
    dbus_message_unref(msg);
  }
  return theme_;
}

}  // namespace tambrelo::toolkit
