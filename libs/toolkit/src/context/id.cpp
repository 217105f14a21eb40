/*
 * Derives child identities by hashing a parent's value with a salt, which may be text, a number or
 * another identity. The same parent and salt always give the same result, so identities stay
 * stable from frame to frame.
 */
#include "tambrelo/toolkit/id.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The kinds of salt start from different seeds, so "1" and 1 differ.
constexpr std::uint64_t kTextSeed = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kNumberSeed = 0x6a09e667f3bcc908ULL;
constexpr std::uint64_t kIdSeed = 0xbb67ae8584caa73bULL;

// The parent is mixed once more than the salt, so swapping the two generally gives a different
// identity.
Id combine(std::uint64_t parent, std::uint64_t salt) {
  std::uint64_t v = mix(mix(parent) ^ salt);
  // 0 is reserved for the null identity.
  return Id::from_value(v == 0 ? 1 : v);
}

}  // namespace

Id Id::with(std::string_view text) const {
  std::uint64_t h = kTextSeed;
  for (unsigned char c : text) {
    h = (h ^ c) * 0x100000001b3ULL;
  }
  return combine(value_, mix(h ^ text.size()));
}

Id Id::with_number(std::uint64_t number) const { return combine(value_, mix(number ^ kNumberSeed)); }

Id Id::with(Id other) const { return combine(value_, mix(other.value_ ^ kIdSeed)); }

}  // namespace tambrelo::toolkit
