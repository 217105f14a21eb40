tambrelo_benchmark(midi_bench SOURCES midi_bench.cpp DEPS tambrelo::midi)
