tambrelo_benchmark(effects_bench SOURCES effects_bench.cpp DEPS tambrelo::effects)
