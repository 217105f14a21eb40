tambrelo_benchmark(bank_bench SOURCES bank_bench.cpp DEPS tambrelo::mod_audio)
