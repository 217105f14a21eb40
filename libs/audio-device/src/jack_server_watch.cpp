/*
 * Opens a separate JACK client whose shutdown callback reports a device fault on the stream's
 * route.
 */
#include "jack_server_watch.hpp"

#include <jack/jack.h>

#include "tambrelo/audio-device/stream_fault_route.hpp"

namespace tambrelo {

std::unique_ptr<JackServerWatch> JackServerWatch::start(std::size_t slot) {
  jack_status_t status{};
  // JackNoStartServer keeps this call from launching a server just to watch it.
  jack_client_t* client = jack_client_open("tambrelo-watch", JackNoStartServer, &status);
  if (client == nullptr) return nullptr;
  // Owned from here on, so a failed activation closes the client through the destructor. The
  // callback keeps the raw pointer, which stays valid when the unique_ptr moves.
  std::unique_ptr<JackServerWatch> watch(new JackServerWatch(client, slot));
  jack_on_info_shutdown(
      client,
      [](jack_status_t code, const char* reason, void* user) {
        JackServerWatch::on_shutdown(static_cast<int>(code), reason, user);
      },
      watch.get());
  // An active client is told of the server's end like the stream's own.
  if (jack_activate(client) != 0) return nullptr;
  return watch;
}

JackServerWatch::~JackServerWatch() {
  // Set before the close, so a shutdown notice arriving during it is ignored.
  closing_.store(true, std::memory_order_release);
  jack_client_close(client_);
}

// libjack's thread: one atomic store each.
void JackServerWatch::on_shutdown(int, const char*, void* user) noexcept {
  auto* self = static_cast<JackServerWatch*>(user);
  if (self->closing_.load(std::memory_order_acquire)) return;
  self->gone_.store(true, std::memory_order_release);
  report_stream_fault(self->slot_, StreamErrorKind::DeviceNotAvailable);
}

}  // namespace tambrelo
