tambrelo_benchmark(render_ahead_bench SOURCES render_ahead_bench.cpp DEPS tambrelo::synth)
