#include "smoke/quiet_libraries.hpp"

#include <alsa/asoundlib.h>

#include <iostream>
#include <streambuf>

namespace tambrelo {
namespace {

class Discard final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silence_audio_library_chatter() noexcept {
  // Never destroyed: threads of the mode may outlive main's return.
  static Discard* const discard = new Discard();
  std::cerr.rdbuf(discard);
  snd_lib_error_set_handler(&ignore_alsa_error);
}

}  // namespace tambrelo
