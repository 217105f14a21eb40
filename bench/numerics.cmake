tambrelo_benchmark(enclosure_bench SOURCES enclosure_bench.cpp DEPS tambrelo::dsp tambrelo::dsp_oracle)
tambrelo_benchmark(moments_bench SOURCES moments_bench.cpp DEPS tambrelo::dsp)
tambrelo_benchmark(sinc_bench SOURCES sinc_bench.cpp DEPS tambrelo::dsp)
tambrelo_benchmark(bounds_bench SOURCES bounds_bench.cpp DEPS tambrelo::dsp tambrelo::dsp_oracle)
