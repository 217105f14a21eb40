/*
 * Starts a dbus-daemon child on a Unix socket in a temporary directory, and answers settings reads
 * on that bus from a thread. A test builds the bus, checks running(), hands address() to the
 * portal and checks ready() before it uses either. From then on the test's thread and the serving
 * thread share only atomics: change() leaves a value and a flag for the serving loop, and reads()
 * tells how many reads were answered.
 */
#pragma once
// For tests of the desktop's theme: a private session bus (dbus-daemon) of
// the test's own, stopped by its process id, and a stand-in for the desktop
// portal's settings on it.

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace tambrelo::toolkit::test {

// A private session bus of its own (dbus-daemon), stopped by its process id.
class PrivateBus {
 public:
  // The process id keeps test programs running side by side apart, and the counter keeps several
  // buses within one program apart.
  PrivateBus() {
    dir_ = std::filesystem::temp_directory_path() /
           ("tambrelo-bus-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    address_ = "unix:path=" + (dir_ / "bus").string();
    std::ofstream(dir_ / "bus.conf") << "<busconfig><type>session</type><listen>" << address_
                                     << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                        "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>";
    std::string config = "--config-file=" + (dir_ / "bus.conf").string();
    // With --nofork the daemon stays the very child that was spawned, so pid_ is the process the
    // destructor has to signal and reap.
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--nopidfile", nullptr};
    // Its complaints (no rights to raise the file limit) stay out of the test log.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawnp(&pid_, "dbus-daemon", &quiet, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) {
      // A pid of -1 must never reach kill(), where it means every process the user may signal; the
      // destructor and running() therefore test for pid_ > 0.
      pid_ = -1;
      return;
    }
    // The spawn returns before the daemon listens, so wait for its socket to appear, at most 1000
    // * 10 ms = 10 s. After that the constructor returns anyway and running() tells the outcome.
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir_ / "bus"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  bool running() const { return pid_ > 0 && std::filesystem::exists(dir_ / "bus"); }
  const std::string& address() const { return address_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// A stand-in for the desktop portal's settings: answers ReadOne (or, as an
// older portal, only Read) with its colour scheme and sends the change
// signal when told to. Runs on its own thread with its own connection.
class StandInPortal {
 public:
  StandInPortal(const std::string& address, std::uint32_t scheme, bool read_one = true)
      : scheme_(scheme), read_one_(read_one) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection belongs to this object alone, so the destructor may close it; libdbus
    // forbids closing a shared one.
    conn_ = dbus_connection_open_private(address.c_str(), &err);
    // Each step needs the one before it, and the first failure leaves ready_ false with no thread
    // started. DO_NOT_QUEUE makes a name that is already taken fail at once instead of waiting for
    // its owner to leave.
    if (conn_ && dbus_bus_register(conn_, &err) &&
        dbus_bus_request_name(conn_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      ready_ = true;
      thread_ = std::thread([this] { serve(); });
    }
    dbus_error_free(&err);
  }
  // The thread must be joined before the connection is closed, because serve() uses it until it
  // sees stop_. The connection is checked on its own, as it can be open although registering
  // failed and no thread runs.
  ~StandInPortal() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  bool ready() const { return ready_; }
  void change(std::uint32_t scheme) {
    // The value is stored before the flag, so the loop that sees the flag also sees this value.
    // Two changes in quick succession may send one signal, carrying the later value.
    scheme_ = scheme;
    signal_ = true;
  }
  int reads() const { return reads_; }

 private:
  // Wraps the value in one variant, or in two when depth is 2: scheme 1 becomes variant(uint32 1)
  // for ReadOne and variant(variant(uint32 1)) for Read.
  static void append_scheme(DBusMessage* m, std::uint32_t v, int depth) {
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    DBusMessageIter outer;
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, depth == 2 ? "v" : "u", &outer);
    if (depth == 2) {
      DBusMessageIter inner;
      dbus_message_iter_open_container(&outer, DBUS_TYPE_VARIANT, "u", &inner);
      dbus_message_iter_append_basic(&inner, DBUS_TYPE_UINT32, &v);
      dbus_message_iter_close_container(&outer, &inner);
    } else {
      dbus_message_iter_append_basic(&outer, DBUS_TYPE_UINT32, &v);
    }
    dbus_message_iter_close_container(&it, &outer);
  }

  void serve() {
    while (!stop_) {
      // Waits at most 10 ms, which bounds how late stop_ and signal_ are noticed. It also writes
      // out replies queued in the previous round.
      dbus_connection_read_write(conn_, 10);
      while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
        const char* iface = "org.freedesktop.portal.Settings";
        bool one = dbus_message_is_method_call(m, iface, "ReadOne");
        bool read = dbus_message_is_method_call(m, iface, "Read");
        // When read_one_ is false, ReadOne falls through to the unknown-method error below, which
        // tells a client to try Read.
        if ((one && read_one_) || read) {
          ++reads_;
          DBusMessage* reply = dbus_message_new_method_return(m);
          append_scheme(reply, scheme_, one ? 1 : 2);
          dbus_connection_send(conn_, reply, nullptr);
          dbus_message_unref(reply);
        } else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
          DBusMessage* reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
          dbus_connection_send(conn_, reply, nullptr);
          dbus_message_unref(reply);
        }
        dbus_message_unref(m);
      }
      // Testing and clearing in one step means that a change() arriving after this sets the flag
      // again and gets a signal of its own.
      if (signal_.exchange(false)) {
        DBusMessage* s = dbus_message_new_signal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                                 "SettingChanged");
        const char* ns = "org.freedesktop.appearance";
        const char* key = "color-scheme";
        dbus_message_append_args(s, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
        DBusMessageIter it;
        dbus_message_iter_init_append(s, &it);
        DBusMessageIter v;
        std::uint32_t value = scheme_;
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "u", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_UINT32, &value);
        dbus_message_iter_close_container(&it, &v);
        dbus_connection_send(conn_, s, nullptr);
        dbus_connection_flush(conn_);
        dbus_message_unref(s);
      }
    }
  }

  DBusConnection* conn_ = nullptr;
  std::atomic<std::uint32_t> scheme_;
  bool read_one_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> signal_{false};
  std::atomic<int> reads_{0};
  std::thread thread_;
};

}  // namespace tambrelo::toolkit::test
