tambrelo_benchmark(pitch_bench SOURCES pitch_bench.cpp DEPS tambrelo::pitch)
