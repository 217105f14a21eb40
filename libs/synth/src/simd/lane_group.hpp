#pragma once
// N independent vectors of one lane type as one wider value, for the tier
// kernels: every operation is the lane type's own operation, applied to each
// member in turn. A sine written for one vector then runs its steps over the
// N members side by side, so the N dependency chains sit next to each other
// in the instruction stream and overlap in the processor, while each member
// gets exactly the bits it would get alone.

#include <cstddef>
#include <utility>

#include "simd/lanes.hpp"

// Lambdas that expand a member pack are inlined like the lane operations.
#define TAMBRELO_INLINED __attribute__((always_inline))

namespace tambrelo::simd {
namespace {

template <class M, std::size_t N, int L>
struct GroupMask {
  M m[N];  // L lanes each
};

template <class V, std::size_t N>
struct Group {
  using Value = typename V::Value;
  using Mask = GroupMask<typename V::Mask, N, V::kLanes>;
  static constexpr int kLanes = V::kLanes * static_cast<int>(N);
  V v[N];

  static TAMBRELO_LANE Group splat(Value x) {
    const V s = V::splat(x);
    return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
      return Group{{(static_cast<void>(I), s)...}};
    }
    (std::make_index_sequence<N>{});
  }
  static TAMBRELO_LANE Group load(const Value* p) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
      return Group{{V::load(p + I * V::kLanes)...}};
    }
    (std::make_index_sequence<N>{});
  }
  TAMBRELO_LANE void store(Value* p) const {
    [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED { (v[I].store(p + I * V::kLanes), ...); }
    (std::make_index_sequence<N>{});
  }
};

// The member-wise forms of the lane operations the sines use.
#define TAMBRELO_GROUP_BINARY(op)                                              \
  template <class V, std::size_t N>                                            \
  TAMBRELO_LANE Group<V, N> op(Group<V, N> a, Group<V, N> b) {                 \
    return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED { \
      return Group<V, N>{{op(a.v[I], b.v[I])...}};                             \
    }                                                                          \
    (std::make_index_sequence<N>{});                                           \
  }
#define TAMBRELO_GROUP_TERNARY(op)                                             \
  template <class V, std::size_t N>                                            \
  TAMBRELO_LANE Group<V, N> op(Group<V, N> a, Group<V, N> b, Group<V, N> c) {  \
    return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED { \
      return Group<V, N>{{op(a.v[I], b.v[I], c.v[I])...}};                     \
    }                                                                          \
    (std::make_index_sequence<N>{});                                           \
  }
#define TAMBRELO_GROUP_COMPARE(op)                                             \
  template <class V, std::size_t N>                                            \
  TAMBRELO_LANE typename Group<V, N>::Mask op(Group<V, N> a, Group<V, N> b) {  \
    return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED { \
      return typename Group<V, N>::Mask{{op(a.v[I], b.v[I])...}};              \
    }                                                                          \
    (std::make_index_sequence<N>{});                                           \
  }

TAMBRELO_GROUP_BINARY(operator+)
TAMBRELO_GROUP_BINARY(operator-)
TAMBRELO_GROUP_BINARY(operator*)
TAMBRELO_GROUP_BINARY(flip_sign)
TAMBRELO_GROUP_COMPARE(operator==)
TAMBRELO_GROUP_COMPARE(operator>=)
TAMBRELO_GROUP_COMPARE(operator<)
TAMBRELO_GROUP_COMPARE(operator<=)
TAMBRELO_GROUP_COMPARE(beyond)
#if defined(__FMA__)
TAMBRELO_GROUP_TERNARY(fma)
TAMBRELO_GROUP_TERNARY(fnma)
TAMBRELO_GROUP_TERNARY(fms)
#endif

#undef TAMBRELO_GROUP_BINARY
#undef TAMBRELO_GROUP_TERNARY
#undef TAMBRELO_GROUP_COMPARE

template <class V, std::size_t N>
TAMBRELO_LANE typename Group<V, N>::Mask odd_lanes(Group<V, N> a) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
    return typename Group<V, N>::Mask{{odd_lanes(a.v[I])...}};
  }
  (std::make_index_sequence<N>{});
}

template <class V, std::size_t N>
TAMBRELO_LANE Group<V, N> abs_of(Group<V, N> a) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED { return Group<V, N>{{abs_of(a.v[I])...}}; }
  (std::make_index_sequence<N>{});
}

template <class V, std::size_t N>
TAMBRELO_LANE Group<V, N> bit0_as_sign(Group<V, N> a) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
    return Group<V, N>{{bit0_as_sign(a.v[I])...}};
  }
  (std::make_index_sequence<N>{});
}

template <class V, std::size_t N>
TAMBRELO_LANE Group<V, N> bit1_as_sign(Group<V, N> a) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
    return Group<V, N>{{bit1_as_sign(a.v[I])...}};
  }
  (std::make_index_sequence<N>{});
}

template <class V, std::size_t N>
TAMBRELO_LANE Group<V, N> select(typename Group<V, N>::Mask m, Group<V, N> yes, Group<V, N> no) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
    return Group<V, N>{{select(m.m[I], yes.v[I], no.v[I])...}};
  }
  (std::make_index_sequence<N>{});
}

// Member n's lanes from bit n x L of `b` up.
template <class V, std::size_t N>
TAMBRELO_LANE typename Group<V, N>::Mask mask_from_bits(Group<V, N>, int b) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
    return typename Group<V, N>::Mask{{mask_from_bits(V{}, b >> (I * V::kLanes))...}};
  }
  (std::make_index_sequence<N>{});
}

// Two vectors of doubles rounded to one of floats with their lanes, low first.
template <class D, class F>
TAMBRELO_LANE F narrow(Group<D, 2> d, F) {
  return join(d.v[0], d.v[1]);
}

// Some lane of some member is set.
template <class M, std::size_t N, int L>
TAMBRELO_LANE bool any(GroupMask<M, N, L> m) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED { return (any(m.m[I]) | ...); }
  (std::make_index_sequence<N>{});
}

// Member n's lanes from bit n x L up (at most 32 lanes in all).
template <class M, std::size_t N, int L>
TAMBRELO_LANE int bits(GroupMask<M, N, L> m) {
  static_assert(N * L <= 32);
  return [&]<std::size_t... I>(std::index_sequence<I...>) TAMBRELO_INLINED {
    return static_cast<int>(((static_cast<unsigned>(bits(m.m[I])) << (I * L)) | ...));
  }
  (std::make_index_sequence<N>{});
}

}  // namespace
}  // namespace tambrelo::simd
