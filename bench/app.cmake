tambrelo_benchmark(actor_bench SOURCES actor_bench.cpp DEPS tambrelo::mod_app)
tambrelo_benchmark(app_frame_bench SOURCES app_frame_bench.cpp DEPS tambrelo::mod_startup tambrelo::test_support)
tambrelo_benchmark(workspace_bench SOURCES workspace_bench.cpp DEPS tambrelo::mod_app tambrelo::test_support)
tambrelo_benchmark(catalog_bench SOURCES catalog_bench.cpp DEPS tambrelo::mod_app tambrelo::test_support)
