#include "input/devices/rtmidi_backend.hpp"

#include <RtMidi.h>
#include <fmt/format.h>
#include <jack/jack.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "tambrelo/base/handoff_order.hpp"
#include "tambrelo/base/logging.hpp"

namespace tambrelo {
namespace {

constexpr const char* kAlsaSequencerDevice = "/dev/snd/seq";
constexpr const char* kInputPortName = "input";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// JACK's own messages ("cannot connect to server socket", ...) would reach
// standard error on every listing while no server runs; they go to the log.
void route_jack_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function([](const char* text) { log_target("tambrelo::input::midi")->debug("jack: {}", text); });
    jack_set_info_function([](const char* text) { log_target("tambrelo::input::midi")->debug("jack: {}", text); });
  });
}

// Asked before RtMidi, whose JACK client only warns and lists nothing when no
// server runs; this way a missing server is a reason, not an empty list.
bool jack_server_running() {
  route_jack_messages();
  jack_status_t status{};
  jack_client_t* client = jack_client_open(std::string(kMidiClientName).c_str(), JackNoStartServer, &status);
  if (client == nullptr) {
    return false;
  }
  jack_client_close(client);
  return true;
}

struct MidiInput {
  std::unique_ptr<RtMidiIn> input;
  bool alsa = false;
};

// A client of the ALSA sequencer; the error is the library's text or the
// missing device.
tl::expected<MidiInput, std::string> open_alsa_input() {
  struct stat device {};
  if (::stat(kAlsaSequencerDevice, &device) != 0) {
    return tl::unexpected(fmt::format("no ALSA sequencer ({})", kAlsaSequencerDevice));
  }
  try {
    return MidiInput{std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, std::string(kMidiClientName)), true};
  } catch (const RtMidiError& error) {
    return tl::unexpected(error.getMessage());
  }
}

// A new library client: the ALSA sequencer, else JACK. The error is the
// library's text, or why neither can be reached.
tl::expected<MidiInput, std::string> open_midi_input() {
  tl::expected<MidiInput, std::string> alsa = open_alsa_input();
  if (alsa) {
    return alsa;
  }
  const std::string& alsa_failure = alsa.error();
  if (!jack_server_running()) {
    return tl::unexpected(fmt::format("{} and no JACK server", alsa_failure));
  }
  try {
    return MidiInput{std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, std::string(kMidiClientName)), false};
  } catch (const RtMidiError& error) {
    return tl::unexpected(error.getMessage());
  }
}

class RtMidiPortSource final : public MidiPortSource {
 public:
  explicit RtMidiPortSource(const MidiInput& input) : input_(input) {}

  std::size_t port_count() const override {
    try {
      return input_.input->getPortCount();
    } catch (const RtMidiError&) {
      return 0;
    }
  }

  std::optional<std::string> port_name(std::size_t handle) const override {
    std::string name;
    try {
      name = input_.input->getPortName(static_cast<unsigned int>(handle));
    } catch (const RtMidiError&) {
      return std::nullopt;
    }
    if (input_.alsa) {
      name.resize(strip_alsa_port_address(name).size());
    }
    // The library answers an empty name for a port it cannot read.
    if (name.empty()) {
      return std::nullopt;
    }
    return name;
  }

 private:
  const MidiInput& input_;
};

// JACK's MIDI outputs, which are the library's JACK input ports in its order.
class JackPortSource final : public MidiPortSource {
 public:
  explicit JackPortSource(jack_client_t* client)
      : ports_(jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
    while (ports_ != nullptr && ports_[count_] != nullptr) ++count_;
  }
  ~JackPortSource() override { jack_free(static_cast<void*>(ports_)); }
  JackPortSource(const JackPortSource&) = delete;
  JackPortSource& operator=(const JackPortSource&) = delete;

  std::size_t port_count() const override { return count_; }
  std::optional<std::string> port_name(std::size_t handle) const override {
    if (handle >= count_ || ports_[handle][0] == '\0') return std::nullopt;
    return std::string(ports_[handle]);
  }

 private:
  const char** ports_;
  std::size_t count_ = 0;
};

// Owned by one connection and touched only by the library's callback thread
// once the port is open.
struct CallbackContext {
  MidiRecordSink sink;
  double seconds = 0.0;  // since the connection opened, summed from the deltas
};

std::uint64_t whole_microseconds(double seconds) noexcept {
  const double micros = seconds * 1e6;
  if (!(micros > 0.0)) return 0;
  if (micros >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(micros);
}

// Library callback thread: no allocation, no waiting.
void on_midi_message(double delta_seconds, std::vector<unsigned char>* message, void* user) noexcept {
  handoff_acquire(user);
  auto* context = static_cast<CallbackContext*>(user);
  if (std::isfinite(delta_seconds) && delta_seconds > 0.0) {
    context->seconds += delta_seconds;
  }
  if (message == nullptr) {
    return;
  }
  push_midi_record(context->sink, whole_microseconds(context->seconds),
                   std::span<const std::uint8_t>(message->data(), message->size()));
}

}  // namespace

struct RtMidiBackend::Connection {
  std::unique_ptr<CallbackContext> context;
  MidiInput input;  // declared last: closed first, so no callback outlives the context
};

// The sequencer client once one opened, else a JACK client (never activated,
// so it runs no process cycle) until its server goes away; what is missing
// is tried again at the next listing, so a system that appears is found.
struct RtMidiBackend::Lister {
  std::optional<MidiInput> alsa;
  jack_client_t* jack = nullptr;
  std::atomic<bool> jack_gone{false};  // set by JACK's thread when the server shuts down

  Lister() = default;
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;
  ~Lister() { close_jack(); }

  std::vector<MidiPortEntry> list() {
    if (!alsa) {
      if (tl::expected<MidiInput, std::string> input = open_alsa_input()) {
        alsa = std::move(*input);
        close_jack();
      }
    }
    if (alsa) {
      return list_midi_inputs(RtMidiPortSource(*alsa));
    }
    if (jack != nullptr && jack_gone.load(std::memory_order_acquire)) {
      close_jack();
    }
    if (jack == nullptr) {
      open_jack();
    }
    if (jack == nullptr) {
      return {};
    }
    return list_midi_inputs(JackPortSource(jack));
  }

  void open_jack() {
    route_jack_messages();
    jack_status_t status{};
    jack = jack_client_open(std::string(kMidiClientName).c_str(), JackNoStartServer, &status);
    if (jack == nullptr) {
      return;
    }
    jack_gone.store(false, std::memory_order_release);
    jack_on_shutdown(
        jack, [](void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true, std::memory_order_release); },
        &jack_gone);
  }

  void close_jack() {
    if (jack != nullptr) {
      jack_client_close(jack);
      jack = nullptr;
    }
  }
};

RtMidiBackend::RtMidiBackend() : lister_(std::make_unique<Lister>()) {}
RtMidiBackend::~RtMidiBackend() = default;

Result<std::vector<MidiPortEntry>> RtMidiBackend::list_ports() { return lister_->list(); }

Result<MidiPortEntry> RtMidiBackend::connect(std::string_view selector, const MidiRing::Producer& ring,
                                             std::uint32_t tag) {
  tl::expected<MidiInput, std::string> input = open_midi_input();
  if (!input) {
    return fail(fmt::format("could not connect MIDI device: {}", input.error()));
  }
  const RtMidiPortSource source(*input);
  Result<MidiPortDescriptor> port = resolve_midi_selector(source, selector);
  if (!port) {
    return tl::unexpected(std::move(port.error()));
  }
  try {
    // Port numbers shift as devices come and go: the number must still name
    // the port that was chosen.
    if (source.port_name(port->handle) != port->name) {
      return fail(
          fmt::format("could not connect MIDI device: the port list changed while connecting to {}", port->name));
    }
    auto context = std::make_unique<CallbackContext>(CallbackContext{MidiRecordSink{ring, tag}});
    input->input->ignoreTypes(false, false, false);  // SysEx, timing and sensing reach the ring too
    // The library's thread runs the callback only once the port is open,
    // ordered through the MIDI system where ThreadSanitizer cannot see.
    handoff_release(context.get());
    input->input->setCallback(&on_midi_message, context.get());
    input->input->openPort(static_cast<unsigned int>(port->handle), kInputPortName);
    connection_ = std::make_unique<Connection>(Connection{std::move(context), std::move(*input)});
  } catch (const RtMidiError& error) {
    return fail(fmt::format("could not connect MIDI device: {}", error.getMessage()));
  }
  return MidiPortEntry{std::move(port->id), std::move(port->name)};
}

void RtMidiBackend::disconnect() { connection_.reset(); }

MidiBackendFactory rtmidi_backend_factory() {
  return [] { return std::make_unique<RtMidiBackend>(); };
}

std::vector<MidiPortEntry> list_midi_inputs() {
  tl::expected<MidiInput, std::string> input = open_midi_input();
  if (!input) {
    return {};
  }
  return list_midi_inputs(RtMidiPortSource(*input));
}

std::vector<MidiPortEntry> list_midi_inputs_for_report() { return list_midi_inputs(); }

std::string_view strip_alsa_port_address(std::string_view name) noexcept {
  // " <digits>:<digits>" at the end.
  std::size_t end = name.size();
  std::size_t i = end;
  while (i > 0 && is_digit(name[i - 1])) --i;
  if (i == end || i == 0 || name[i - 1] != ':') return name;
  end = --i;
  while (i > 0 && is_digit(name[i - 1])) --i;
  if (i == end || i == 0 || name[i - 1] != ' ') return name;
  return name.substr(0, i - 1);
}

}  // namespace tambrelo
