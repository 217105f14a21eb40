tambrelo_benchmark(settings_bench SOURCES settings_bench.cpp DEPS tambrelo::mod_settings tambrelo::mod_startup)
