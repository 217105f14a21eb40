tambrelo_benchmark(engine_bench SOURCES engine_bench.cpp DEPS tambrelo::synth)
