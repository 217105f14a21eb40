tambrelo_benchmark(actor_bench SOURCES actor_bench.cpp DEPS tambrelo::mod_app)
