tambrelo_benchmark(widgets_bench SOURCES widgets_bench.cpp ${PROJECT_SOURCE_DIR}/libs/widgets/bench/theme_bench.cpp
  DEPS tambrelo::widgets tambrelo::test_support)
