tambrelo_benchmark(voice_pool_bench SOURCES voice_pool_bench.cpp DEPS tambrelo::synth)
