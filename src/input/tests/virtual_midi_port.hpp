#pragma once
// A MIDI keyboard for tests against the real MIDI system: an RtMidi output
// with a virtual port, on the system the backend itself would use (the ALSA
// sequencer when the machine has one, else the running JACK server).

#include <RtMidi.h>
#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

class VirtualMidiKeyboard {
 public:
  // `port` should be unique to the test: tests run side by side on one server.
  explicit VirtualMidiKeyboard(std::string port)
      : port_(std::move(port)),
        out_(std::make_unique<RtMidiOut>(machine_has_alsa_sequencer() ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK,
                                         fmt::format("tambrelo-test-{}", ::getpid()))) {
    open();
  }
  // The library's JACK output frees its send buffer before it closes its
  // client, while the server's process thread may still be reading that
  // buffer: a crash now and then. With the port closed first, a cycle that
  // begins sees no port and leaves the buffer alone; the pause lets a cycle
  // already under way end (a period is about 5 ms).
  ~VirtualMidiKeyboard() {
    out_->closePort();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  VirtualMidiKeyboard(const VirtualMidiKeyboard&) = delete;
  VirtualMidiKeyboard& operator=(const VirtualMidiKeyboard&) = delete;

  void open() { out_->openVirtualPort(port_); }
  void close() { out_->closePort(); }
  void send(std::vector<unsigned char> message) { out_->sendMessage(&message); }
  const std::string& port() const { return port_; }

 private:
  std::string port_;
  std::unique_ptr<RtMidiOut> out_;
};

// A port name no other test uses.
inline std::string unique_port_name(std::string_view what) { return fmt::format("{}-{}", what, ::getpid()); }

}  // namespace tambrelo::test
