tambrelo_benchmark(app_look_bench SOURCES app_look_bench.cpp DEPS tambrelo::mod_app)
