# Hot replacement: a block committing 16 swaps, 16 sounding old tails, an insert chain per track.
tambrelo_benchmark(replacement_bench SOURCES replacement_bench.cpp DEPS tambrelo::synth)
