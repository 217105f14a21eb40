#pragma once
// Element access whose index the program's own records guarantee: an index
// beyond the array is a broken invariant and stops the program, in release
// builds too (an unchecked index in a malformed record would corrupt memory).

#include <cstddef>
#include <iterator>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

template <class Array>
constexpr decltype(auto) checked_at(Array&& array, std::size_t index) noexcept {
  TAMBRELO_INVARIANT(index < std::size(array), "index out of bounds");
  return array[index];
}

}  // namespace tambrelo
