tambrelo_benchmark(filters_bench SOURCES filters_bench.cpp DEPS tambrelo::filters tambrelo::effects)
