tambrelo_benchmark(reconstruction_bench SOURCES reconstruction_bench.cpp DEPS tambrelo::synth)
