# A source program's share of a block: both cursor walks, the merge and the advance.
tambrelo_benchmark(source_program_bench SOURCES source_program_bench.cpp DEPS tambrelo::synth)
