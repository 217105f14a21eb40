tambrelo_benchmark(selector_bench SOURCES selector_bench.cpp DEPS tambrelo::mod_ui tambrelo::test_support)
