// Interval arithmetic beside plain binary64 and beside MPFR's directed
// rounding at 53 bits, and the packed kernels, portable against AVX2.
#include <benchmark/benchmark.h>
#include <mpfr.h>

#include <array>
#include <cstddef>
#include <vector>

#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::dsp {
namespace {

// Times the same arithmetic in two shapes. A chain feeds each result into the next operation and
// so shows latency, while a stream works on independent pairs that the processor may overlap and
// so shows throughput. The Op template argument selects the operation through apply or mpfr_apply,
// and Data supplies the same operands to the enclosure, binary64 and MPFR variants. Each benchmark
// reports operations as items, so the rates compare directly.
constexpr std::size_t stream_length = 256;
// Must not exceed stream_length, because the chains index the operand array with it.
constexpr int chain_length = 64;

enum class Op { Add, Sub, Mul, Div };

// Op is a template constant at the call sites, so once inlined the switch can fold to a single
// operation. The return after it is reached only by a value outside the four enumerators.
Enclosure apply(Op op, Enclosure a, Enclosure b) {
  switch (op) {
    case Op::Add: return Enclosure::add(a, b);
    case Op::Sub: return Enclosure::sub(a, b);
    case Op::Mul: return Enclosure::mul(a, b);
    case Op::Div: return Enclosure::div(a, b);
  }
  return a;
}

double apply(Op op, double a, double b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
  }
  return a;
}

// Operands near 1, so chains neither overflow nor vanish.
struct Data {
  std::array<Enclosure, stream_length> a{};
  std::array<Enclosure, stream_length> b{};
  std::array<Enclosure, stream_length> out{};
  // With i = 128, t is 0.5, a is [1, 1 + 2^-40] and b is [1 - 2^-31, 1 + 2^-31]. At i = 0, b is
  // exactly the point 1. Every bound is positive, so division never meets a divisor containing
  // zero, and products of these operands see only one sign case.
  Data() {
    for (std::size_t i = 0; i < stream_length; ++i) {
      const double t = static_cast<double>(i) / stream_length;
      a[i] = {0.75 + 0.5 * t, 0.75 + 0.5 * t + 0x1p-40};
      b[i] = {1.0 - 0x1p-30 * t, 1.0 + 0x1p-30 * t};
    }
  }
};

template <Op op>
void BM_EnclosureChain(benchmark::State& state) {
  Data d;
  // The chain runs on across iterations, so that one iteration cannot overlap
  // the next: this measures the latency of the operation.
  Enclosure e = d.a[0];
  for (auto _ : state) {
    // The operands come from memory, not from constants the compiler folds.
    benchmark::DoNotOptimize(d.b.data());
    benchmark::ClobberMemory();
    for (int k = 0; k < chain_length; ++k) {
      // Uses the first 64 operands. For Mul their lower bounds shrink the running lower bound by a
      // factor of about 1 - 7.3e-9 per iteration (the t values sum to 7.875, times 2^-30), so even
      // many millions of iterations stay far from underflow.
      e = apply(op, e, d.b[static_cast<std::size_t>(k)]);
    }
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations() * chain_length);
}

template <Op op>
void BM_PlainChain(benchmark::State& state) {
  Data d;
  // Follows the lower bounds only, starting at 0.75, so it does one scalar operation where the
  // enclosure chain has two bounds to produce.
  double e = d.a[0].lower;
  for (auto _ : state) {
    // The operands come from memory, not from constants the compiler folds.
    benchmark::DoNotOptimize(d.b.data());
    benchmark::ClobberMemory();
    for (int k = 0; k < chain_length; ++k) {
      e = apply(op, e, d.b[static_cast<std::size_t>(k)].lower);
    }
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations() * chain_length);
}

template <Op op>
void BM_EnclosureStream(benchmark::State& state) {
  Data d;
  for (auto _ : state) {
    for (std::size_t i = 0; i < stream_length; ++i) {
      // No element depends on another, so these operations may overlap or be vectorised.
      d.out[i] = apply(op, d.a[i], d.b[i]);
    }
    benchmark::DoNotOptimize(d.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(stream_length));
}

template <Op op>
void BM_PlainStream(benchmark::State& state) {
  Data d;
  std::array<double, stream_length> out{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < stream_length; ++i) {
      // The inputs still lie in arrays of enclosures, so the loads step over the upper bounds
      // while the results are stored densely.
      out[i] = apply(op, d.a[i].lower, d.b[i].lower);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(stream_length));
}

// MPFR's equivalent: both bounds by directed rounding at 53 bits, every
// variable allocated before the timing.
struct MpfrInterval {
  mpfr_t lo, hi;
  // The argument list is variadic and ends at a null pointer; the cast makes sure a pointer, not
  // an integer, is passed as the terminator.
  MpfrInterval() { mpfr_inits2(53, lo, hi, static_cast<mpfr_ptr>(nullptr)); }
  ~MpfrInterval() { mpfr_clears(lo, hi, static_cast<mpfr_ptr>(nullptr)); }
  // An mpfr_t owns its digits through a pointer, so a member-wise copy would have both destructors
  // free the same memory.
  MpfrInterval(const MpfrInterval&) = delete;
  MpfrInterval& operator=(const MpfrInterval&) = delete;
  // A finite double has 53 significant bits and fits exactly, so the rounding directions change
  // nothing here.
  void set(Enclosure e) {
    mpfr_set_d(lo, e.lower, MPFR_RNDD);
    mpfr_set_d(hi, e.upper, MPFR_RNDU);
  }
};

// Owns the one temporary that mpfr_four needs, so that no call has to allocate its own.
struct MpfrScratch {
  mpfr_t t;
  MpfrScratch() { mpfr_init2(t, 53); }
  ~MpfrScratch() { mpfr_clear(t); }
  MpfrScratch(const MpfrScratch&) = delete;
  MpfrScratch& operator=(const MpfrScratch&) = delete;
};

// Four directed products or quotients; the bounds keep the extremes.
template <int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t)>
void mpfr_four(MpfrInterval& r, const MpfrInterval& a, const MpfrInterval& b, mpfr_t t) {
  // The first pair seeds both bounds and the other three widen them: [2, 3] times [-1, 4] gives
  // -2, 8, -3 and 12, hence [-3, 12]. r must not be a or b, since r.lo is written before a.lo is
  // read again. For quotients, b must not contain zero.
  f(r.lo, a.lo, b.lo, MPFR_RNDD);
  f(r.hi, a.lo, b.lo, MPFR_RNDU);
  // Holds pointers to the bounds, so no MPFR number is copied.
  const std::array<std::pair<mpfr_srcptr, mpfr_srcptr>, 3> rest = {{{a.lo, b.hi}, {a.hi, b.lo}, {a.hi, b.hi}}};
  for (const auto& [x, y] : rest) {
    // Every product is computed twice because the lower bound must be rounded down and the upper
    // one up. The min and max are then exact, as all the variables have the same precision.
    f(t, x, y, MPFR_RNDD);
    mpfr_min(r.lo, r.lo, t, MPFR_RNDD);
    f(t, x, y, MPFR_RNDU);
    mpfr_max(r.hi, r.hi, t, MPFR_RNDU);
  }
}

void mpfr_apply(Op op, MpfrInterval& r, const MpfrInterval& a, const MpfrInterval& b, mpfr_t t) {
  switch (op) {
    case Op::Add:
      mpfr_add(r.lo, a.lo, b.lo, MPFR_RNDD);
      mpfr_add(r.hi, a.hi, b.hi, MPFR_RNDU);
      break;
    case Op::Sub:
      // Subtraction crosses the ends: the least difference takes b's upper bound, so [2, 3] minus
      // [1, 5] is [-3, 2].
      mpfr_sub(r.lo, a.lo, b.hi, MPFR_RNDD);
      mpfr_sub(r.hi, a.hi, b.lo, MPFR_RNDU);
      break;
    case Op::Mul: mpfr_four<mpfr_mul>(r, a, b, t); break;
    case Op::Div: mpfr_four<mpfr_div>(r, a, b, t); break;
  }
}

template <Op op>
void BM_MpfrStream(benchmark::State& state) {
  const Data d;
  // Sized at construction because the elements can be neither copied nor moved; a call that might
  // grow the vector would not compile.
  std::vector<MpfrInterval> a(stream_length);
  std::vector<MpfrInterval> b(stream_length);
  MpfrInterval r;
  MpfrScratch scratch;
  for (std::size_t i = 0; i < stream_length; ++i) {
    a[i].set(d.a[i]);
    b[i].set(d.b[i]);
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < stream_length; ++i) {
      // Each result overwrites the last one in r, so unlike the other streams this one keeps no
      // output array.
      mpfr_apply(op, r, a[i], b[i], scratch.t);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(stream_length));
}

// Names read shape, operation, arithmetic, so a filter such as stream/div picks out the three
// variants to compare.
BENCHMARK(BM_EnclosureChain<Op::Add>)->Name("chain/add/enclosure");
BENCHMARK(BM_PlainChain<Op::Add>)->Name("chain/add/binary64");
BENCHMARK(BM_EnclosureChain<Op::Sub>)->Name("chain/sub/enclosure");
BENCHMARK(BM_PlainChain<Op::Sub>)->Name("chain/sub/binary64");
BENCHMARK(BM_EnclosureChain<Op::Mul>)->Name("chain/mul/enclosure");
BENCHMARK(BM_PlainChain<Op::Mul>)->Name("chain/mul/binary64");
BENCHMARK(BM_EnclosureChain<Op::Div>)->Name("chain/div/enclosure");
BENCHMARK(BM_PlainChain<Op::Div>)->Name("chain/div/binary64");
BENCHMARK(BM_EnclosureStream<Op::Add>)->Name("stream/add/enclosure");
BENCHMARK(BM_PlainStream<Op::Add>)->Name("stream/add/binary64");
BENCHMARK(BM_MpfrStream<Op::Add>)->Name("stream/add/mpfr");
BENCHMARK(BM_EnclosureStream<Op::Sub>)->Name("stream/sub/enclosure");
BENCHMARK(BM_PlainStream<Op::Sub>)->Name("stream/sub/binary64");
BENCHMARK(BM_MpfrStream<Op::Sub>)->Name("stream/sub/mpfr");
BENCHMARK(BM_EnclosureStream<Op::Mul>)->Name("stream/mul/enclosure");
BENCHMARK(BM_PlainStream<Op::Mul>)->Name("stream/mul/binary64");
BENCHMARK(BM_MpfrStream<Op::Mul>)->Name("stream/mul/mpfr");
BENCHMARK(BM_EnclosureStream<Op::Div>)->Name("stream/div/enclosure");
BENCHMARK(BM_PlainStream<Op::Div>)->Name("stream/div/binary64");
BENCHMARK(BM_MpfrStream<Op::Div>)->Name("stream/div/mpfr");

// The complex point product: a rotation-like chain and an independent stream.
void BM_MulPointChain(benchmark::State& state) {
  ComplexEnclosure z{{0.6, 0.6}, {0.8, 0.8}};
  ComplexEnclosure next{};
  for (auto _ : state) {
    for (int k = 0; k < chain_length; ++k) {
      // The product goes to a separate variable, so z is not overwritten while it is still being
      // read.
      ComplexEnclosure::mul_point(0.6, 0.8, z, next);
      z = next;
    }
    benchmark::DoNotOptimize(z);
  }
  state.SetItemsProcessed(state.iterations() * chain_length);
}
BENCHMARK(BM_MulPointChain)->Name("chain/mul_point/enclosure");

// Plain complex binary64 product on the same data.
void BM_PlainComplexChain(benchmark::State& state) {
  double re = 0.6;
  double im = 0.8;
  for (auto _ : state) {
    for (int k = 0; k < chain_length; ++k) {
      // The new real part waits in r because the imaginary part needs the old one. From 0.6 + 0.8i
      // the step gives -0.28 + 0.96i; with re overwritten first, the imaginary part would come out
      // as 0.256. The factor has modulus 1, so the values turn and do not grow.
      const double r = 0.6 * re - 0.8 * im;
      im = 0.6 * im + 0.8 * re;
      re = r;
    }
    benchmark::DoNotOptimize(re);
    benchmark::DoNotOptimize(im);
  }
  state.SetItemsProcessed(state.iterations() * chain_length);
}
BENCHMARK(BM_PlainComplexChain)->Name("chain/mul_point/binary64");

void BM_MulPointStream(benchmark::State& state) {
  const Data d;
  std::array<ComplexEnclosure, stream_length> out{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < stream_length; ++i) {
      // The point has a positive real and a negative imaginary part, so both signs of scalar
      // factor occur in each product.
      ComplexEnclosure::mul_point(d.b[i].upper, -d.a[i].lower, {d.a[i], d.b[i]}, out[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(stream_length));
}
BENCHMARK(BM_MulPointStream)->Name("stream/mul_point/enclosure");

void BM_MpfrMulPointStream(benchmark::State& state) {
  const Data d;
  MpfrInterval pa, pb, pc, pd;
  MpfrScratch scratch;
  mpfr_t x, y;
  mpfr_inits2(53, x, y, static_cast<mpfr_ptr>(nullptr));
  for (auto _ : state) {
    for (std::size_t i = 0; i < stream_length; ++i) {
      // Each scalar product by a point needs both directions at both ends.
      mpfr_set_d(x, d.b[i].upper, MPFR_RNDN);
      mpfr_set_d(y, -d.a[i].lower, MPFR_RNDN);
      // Converted inside the timed loop, whereas BM_MpfrStream converts its operands beforehand.
      pa.set(d.a[i]);
      pb.set(d.b[i]);
      // The choice of ends below is fixed for x > 0 and y < 0, which Data guarantees; a point with
      // other signs would need other ends.
      mpfr_mul(pc.lo, x, pa.lo, MPFR_RNDD);
      mpfr_mul(pc.hi, x, pa.hi, MPFR_RNDU);
      // A negative y reverses the order, so y times b's upper bound is the lower end.
      mpfr_mul(pd.lo, y, pb.hi, MPFR_RNDD);
      mpfr_mul(pd.hi, y, pb.lo, MPFR_RNDU);
      // Real part, x*a - y*b. Its lower bound goes to scratch because pc.lo is used again at once
      // for the imaginary part.
      mpfr_sub(scratch.t, pc.lo, pd.hi, MPFR_RNDD);
      mpfr_sub(pc.hi, pc.hi, pd.lo, MPFR_RNDU);
      // Imaginary part, x*b + y*a, with a's ends swapped for the same reason. It overwrites the
      // real upper bound in pc.hi: only the work is timed and no result is kept.
      mpfr_mul(pc.lo, x, pb.lo, MPFR_RNDD);
      mpfr_mul(pd.lo, y, pa.hi, MPFR_RNDD);
      mpfr_add(pc.lo, pc.lo, pd.lo, MPFR_RNDD);
      mpfr_mul(pc.hi, x, pb.hi, MPFR_RNDU);
      mpfr_mul(pd.hi, y, pa.lo, MPFR_RNDU);
      mpfr_add(pc.hi, pc.hi, pd.hi, MPFR_RNDU);
    }
    benchmark::ClobberMemory();
  }
  mpfr_clears(x, y, static_cast<mpfr_ptr>(nullptr));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(stream_length));
}
BENCHMARK(BM_MpfrMulPointStream)->Name("stream/mul_point/mpfr");

// Packed kernels: enclosures per second at the callers' lengths.
enum class Kernel { Horner, Axpy, Symmetric };

template <Kernel kernel>
void BM_Packed(benchmark::State& state) {
  const bool avx2 = state.range(1) != 0;
  // Marks the case as an error and leaves before any kernel runs, so the portable cases still
  // report on such a processor.
  if (avx2 && !cpu_has_avx2()) {
    state.SkipWithError("the processor has no AVX2");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<Enclosure> a(n);
  std::vector<Enclosure> b(n);
  std::vector<Enclosure> acc(n);
  // With i = 3, a is [4, 4.5] and b is [-4, 1]: a stays positive while b always straddles zero, so
  // the symmetric kernel gets operands of mixed sign.
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) + 1.0;
    a[i] = {t, t + 0.5};
    b[i] = {-t, 0.25 * t};
    acc[i] = {0.5, 1.0};
  }
  const Enclosure x{0.5, 0.5 + 0x1p-20};
  for (auto _ : state) {
    // The kernel is a template constant, so the choice need not cost a branch in the timed loop.
    // acc is never reset and carries over from one iteration to the next.
    switch (kernel) {
      case Kernel::Horner: horner_step_packed(avx2, x, a, acc); break;
      case Kernel::Axpy: axpy_packed(avx2, Enclosure{0x1p-30, 0x1p-29}, a, acc); break;
      case Kernel::Symmetric: symmetric_axpy_packed(avx2, 0x1p-30, a, b, acc); break;
    }
    benchmark::DoNotOptimize(acc.data());
    benchmark::ClobberMemory();
  }
  // Counts enclosures and not calls, so the rates of different lengths can be compared.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
}

// Registers twelve cases per kernel, the six portable ones first. Every length is a multiple of
// four, the number of doubles in an AVX2 register.
void packed_lengths(benchmark::internal::Benchmark* b) {
  b->ArgNames({"length", "avx2"});
  for (long avx2 : {0, 1}) {
    for (long n : {4, 8, 16, 20, 24, 32}) {
      b->Args({n, avx2});
    }
  }
}

BENCHMARK(BM_Packed<Kernel::Horner>)->Name("packed/horner_step")->Apply(packed_lengths);
BENCHMARK(BM_Packed<Kernel::Axpy>)->Name("packed/axpy")->Apply(packed_lengths);
BENCHMARK(BM_Packed<Kernel::Symmetric>)->Name("packed/symmetric_axpy")->Apply(packed_lengths);

}  // namespace
}  // namespace tambrelo::dsp
