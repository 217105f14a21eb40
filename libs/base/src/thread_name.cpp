/*
 * Gives the calling thread a full name in thread-local storage and a shortened one in the
 * operating system, so the setter and both getters act only on the thread that calls them.
 */
#include "tambrelo/base/thread_name.hpp"

#include <pthread.h>
#include <array>
#include <cstring>

namespace tambrelo {
namespace {

constexpr std::size_t kOsNameBytes = 15;
constexpr std::size_t kFullNameBytes = 127;

thread_local std::array<char, kFullNameBytes + 1> t_full_name{};

}  // namespace

std::string_view os_thread_name_for(std::string_view full_name) noexcept {
  if (full_name.size() <= kOsNameBytes) {
    return full_name;
  }
  // The byte at cut is the first one dropped: with a two-byte character at offset 14, byte 15 is a
  // continuation, so cut falls to 14.
  std::size_t cut = kOsNameBytes;
  // Back off continuation bytes so the OS never holds half a character.
  while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return full_name.substr(0, cut);
}

void set_current_thread_name(std::string_view full_name) {
  std::size_t length = full_name.size() < kFullNameBytes ? full_name.size() : kFullNameBytes;
  std::memcpy(t_full_name.data(), full_name.data(), length);
  t_full_name[length] = '\0';

  // pthread needs a terminating zero, which a view does not guarantee.
  std::string os_name(os_thread_name_for(full_name));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string_view current_thread_name() noexcept { return std::string_view(t_full_name.data()); }

std::string os_thread_name() {
  char buffer[32] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
  return std::string(buffer);
}

}  // namespace tambrelo
