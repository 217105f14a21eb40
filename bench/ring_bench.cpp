// SpscRing throughput: one thread (push then pop) and two threads (a producer
// and a consumer running at once), for small words and 152-byte commands.

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include <benchmark/benchmark.h>

#include "tambrelo/realtime/spsc_ring.hpp"

namespace {

// Moves items through a tambrelo::SpscRing and reports items per second. The one-thread case
// pushes and pops a single item per iteration, so the ring stays nearly empty. The two-thread case
// builds a new ring and writer thread each iteration and moves slices of up to 64 items until both
// sides have counted kBatch.
struct Command152 {
  std::uint32_t tag;
  std::array<std::byte, 148> payload;
};
static_assert(sizeof(Command152) == 152);

template <class T>
void BM_RingOneThread(benchmark::State& state) {
  auto [producer, consumer] = tambrelo::SpscRing<T>::with_capacity(2048);
  T item{};
  for (auto _ : state) {
    producer.try_push(item);
    auto out = consumer.try_pop();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class T>
void BM_RingTwoThreads(benchmark::State& state) {
  constexpr std::int64_t kBatch = 1 << 16;
  for (auto _ : state) {
    auto [producer, consumer] = tambrelo::SpscRing<T>::with_capacity(2048);
    std::thread writer([&producer = producer] {
      std::array<T, 64> items{};
      std::int64_t pushed = 0;
      while (pushed < kBatch) pushed += static_cast<std::int64_t>(producer.push_slice(items));
    });
    std::array<T, 64> out{};
    // popped reaches kBatch only after the writer has pushed that many, so the join below never
    // waits on a full ring.
    std::int64_t popped = 0;
    while (popped < kBatch) popped += static_cast<std::int64_t>(consumer.pop_slice(out, out.size()));
    writer.join();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK_TEMPLATE(BM_RingOneThread, std::uint64_t);
BENCHMARK_TEMPLATE(BM_RingOneThread, Command152);
// Wall time, because the writer's CPU time falls outside the benchmark thread's.
BENCHMARK_TEMPLATE(BM_RingTwoThreads, std::uint64_t)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RingTwoThreads, Command152)->UseRealTime();

}  // namespace
