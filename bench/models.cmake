tambrelo_benchmark(models_bench SOURCES models_bench.cpp DEPS tambrelo::synth tambrelo::mod_audio)
