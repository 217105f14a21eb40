tambrelo_benchmark(device_callback_bench SOURCES device_callback_bench.cpp DEPS tambrelo::audio-device tambrelo::test_support)
