tambrelo_benchmark(mpe_bench SOURCES mpe_bench.cpp DEPS tambrelo::synth)
