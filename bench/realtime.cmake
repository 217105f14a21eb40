tambrelo_benchmark(ring_bench SOURCES ring_bench.cpp DEPS tambrelo::realtime)
