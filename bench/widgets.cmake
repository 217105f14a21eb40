tambrelo_benchmark(widgets_bench SOURCES widgets_bench.cpp DEPS tambrelo::widgets tambrelo::test_support)
