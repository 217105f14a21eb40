tambrelo_benchmark(icons_bench SOURCES ${PROJECT_SOURCE_DIR}/libs/widgets/bench/icons_bench.cpp DEPS tambrelo::widgets)
