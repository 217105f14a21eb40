tambrelo_benchmark(stage_display_bench SOURCES stage_display_bench.cpp DEPS tambrelo::mod_ui tambrelo::test_support)
