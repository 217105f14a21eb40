tambrelo_benchmark(timeline_bench SOURCES timeline_bench.cpp DEPS tambrelo::timeline)
