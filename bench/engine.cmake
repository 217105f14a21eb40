tambrelo_benchmark(engine_bench SOURCES engine_bench.cpp DEPS tambrelo::synth)
# The block render of the product configuration with the product's own patch tracks.
tambrelo_benchmark(engine_block_bench SOURCES engine_block_bench.cpp DEPS tambrelo::synth tambrelo::mod_audio)
