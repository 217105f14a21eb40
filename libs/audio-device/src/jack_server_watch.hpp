#pragma once
// A client of our own on the JACK server that plays a stream, so that the
// server's going away reaches the stream's status as a device fault. RtAudio
// only prints that its JACK stream was shut down and closes it, without
// telling its error callback.

#include <atomic>
#include <cstddef>
#include <memory>

struct _jack_client;

namespace tambrelo {

class JackServerWatch {
 public:
  // Watches the server that RtAudio's JACK streams use (JACK_DEFAULT_SERVER
  // or the default one) for the stream holding the fault route `slot`; none
  // when that server does not answer. Owner thread.
  static std::unique_ptr<JackServerWatch> start(std::size_t slot);

  ~JackServerWatch();
  JackServerWatch(const JackServerWatch&) = delete;
  JackServerWatch& operator=(const JackServerWatch&) = delete;

  // True once the server shut the watch down; any thread.
  bool server_gone() const noexcept { return gone_.load(std::memory_order_acquire); }

 private:
  JackServerWatch(_jack_client* client, std::size_t slot) noexcept : client_(client), slot_(slot) {}
  static void on_shutdown(int code, const char* reason, void* user) noexcept;

  _jack_client* client_;
  const std::size_t slot_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> closing_{false};  // our own close is no fault
};

}  // namespace tambrelo
