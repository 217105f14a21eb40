tambrelo_benchmark(settings_pages_bench SOURCES settings_pages_bench.cpp DEPS tambrelo::mod_ui tambrelo::test_support)
tambrelo_benchmark(audio_pages_bench SOURCES audio_pages_bench.cpp DEPS tambrelo::mod_app tambrelo::test_support)
