#pragma once
// A MIDI keyboard for tests against the real MIDI system.

#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace tambrelo::test {

inline bool machine_has_alsa_sequencer() {
  struct stat device {};
  return ::stat("/dev/snd/seq", &device) == 0;
}

// Why the MIDI system cannot be reached, or empty when it can.
inline std::string midi_system_missing() {
  if (machine_has_alsa_sequencer()) return {};
  jack_status_t status{};
  jack_client_t* client = jack_client_open("tambrelo-test-probe", JackNoStartServer, &status);
  if (client == nullptr) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    return fmt::format("no ALSA sequencer and no JACK server '{}' is running; scripts/test.sh starts one",
                       server != nullptr ? server : "default");
  }
  jack_client_close(client);
  return {};
}

// A virtual MIDI output on the JACK server, kept by the test itself. The
// library's JACK output hands its messages to the process thread through
// libjack's ring buffer, ordered by barriers ThreadSanitizer cannot see: the
// report it then builds on the process thread (symbolised before the
// suppression can match) outlasts many periods, and the server stops
// running the graph. Here the hand-off is a ring of atomics, and the client
// closes (deactivated first) before the ring is freed.
class JackMidiOutput {
 public:
  explicit JackMidiOutput(const std::string& client_name) {
    jack_status_t status{};
    client_ = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) throw std::runtime_error(fmt::format("cannot open JACK client {}", client_name));
    jack_set_process_callback(client_, &JackMidiOutput::process, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      throw std::runtime_error("cannot activate the JACK client");
    }
  }
  ~JackMidiOutput() { jack_client_close(client_); }
  JackMidiOutput(const JackMidiOutput&) = delete;
  JackMidiOutput& operator=(const JackMidiOutput&) = delete;

  void open(const std::string& name) {
    jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port == nullptr) throw std::runtime_error(fmt::format("cannot register JACK port {}", name));
    muted_.store(false, std::memory_order_release);
    port_.store(port, std::memory_order_release);
  }

  // A port's buffer keeps what was last written to it, and its readers read
  // it again each period it is not cleared: the port is emptied by a whole
  // period before cycles stop touching it, and it leaves once none can.
  void close() {
    if (port_.load(std::memory_order_acquire) == nullptr) return;
    muted_.store(true, std::memory_order_release);
    wait_cycles(2);
    jack_port_t* port = port_.exchange(nullptr, std::memory_order_acq_rel);
    wait_cycles(1);
    jack_port_unregister(client_, port);
  }

  // Returns once what was sent before has gone out and two more periods ran.
  void flush() const {
    (void)test::eventually(
        [&] { return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_acquire); });
    wait_cycles(2);
  }

  // Sent at the start of the next period.
  void send(const std::vector<unsigned char>& message) {
    if (message.empty() || message.size() > kMessageBytes) {
      throw std::length_error(fmt::format("a test message of {} bytes", message.size()));
    }
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == kSlots) throw std::runtime_error("the MIDI ring is full");
    Slot& slot = slots_[head % kSlots];
    std::copy(message.begin(), message.end(), slot.bytes.begin());
    slot.size = message.size();
    head_.store(head + 1, std::memory_order_release);
  }

 private:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t kMessageBytes = 64;
  struct Slot {
    std::array<unsigned char, kMessageBytes> bytes{};
    std::size_t size = 0;
  };

  // Until `count` more periods have ended; a stopped server ends the wait.
  void wait_cycles(std::uint64_t count) const {
    const std::uint64_t until_cycle = cycles_.load(std::memory_order_acquire) + count;
    (void)test::eventually([&] { return cycles_.load(std::memory_order_acquire) >= until_cycle; });
  }

  static int process(jack_nframes_t frames, void* self) {
    auto& out = *static_cast<JackMidiOutput*>(self);
    if (jack_port_t* port = out.port_.load(std::memory_order_acquire)) {
      void* buffer = jack_port_get_buffer(port, frames);
      jack_midi_clear_buffer(buffer);
      const std::uint64_t head = out.head_.load(std::memory_order_acquire);
      std::uint64_t tail = out.tail_.load(std::memory_order_relaxed);
      if (out.muted_.load(std::memory_order_acquire)) {
        tail = head;  // an unplugged keyboard's messages are lost
      }
      for (; tail != head; ++tail) {
        const Slot& slot = out.slots_[tail % kSlots];
        if (jack_midi_event_write(buffer, 0, slot.bytes.data(), slot.size) != 0) break;  // the rest next period
      }
      out.tail_.store(tail, std::memory_order_release);
    }
    out.cycles_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  std::atomic<jack_port_t*> port_{nullptr};
  std::atomic<bool> muted_{false};
  std::array<Slot, kSlots> slots_{};
  std::atomic<std::uint64_t> head_{0}, tail_{0}, cycles_{0};
};

// A MIDI keyboard for tests against the real MIDI system: a virtual port on
// the system the backend itself would use (the ALSA sequencer, through the
// library, when the machine has one, else the running JACK server).
class VirtualMidiKeyboard {
 public:
  // `port` should be unique to the test: tests run side by side on one server.
  explicit VirtualMidiKeyboard(std::string port) : port_(std::move(port)) {
    const std::string client = fmt::format("tambrelo-test-{}", ::getpid());
    if (machine_has_alsa_sequencer()) {
      alsa_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, client);
    } else {
      jack_ = std::make_unique<JackMidiOutput>(client);
    }
    open();
  }

  void open() { alsa_ ? alsa_->openVirtualPort(port_) : jack_->open(port_); }
  void close() { alsa_ ? alsa_->closePort() : jack_->close(); }
  void send(const std::vector<unsigned char>& message) { alsa_ ? alsa_->sendMessage(&message) : jack_->send(message); }
  const std::string& port() const { return port_; }
  // Returns once what was sent before has reached the system's readers. The
  // sequencer's delivery is asynchronous, so on ALSA this can only give it
  // time.
  void flush() const {
    if (jack_) {
      jack_->flush();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

 private:
  std::string port_;
  std::unique_ptr<RtMidiOut> alsa_;
  std::unique_ptr<JackMidiOutput> jack_;
};

// A port name no other test uses.
inline std::string unique_port_name(std::string_view what) { return fmt::format("{}-{}", what, ::getpid()); }

}  // namespace tambrelo::test
