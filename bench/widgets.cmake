tambrelo_benchmark(widgets_bench SOURCES ${PROJECT_SOURCE_DIR}/libs/widgets/bench/theme_bench.cpp
  DEPS tambrelo::widgets)
tambrelo_benchmark(widgets_painters_bench SOURCES ${PROJECT_SOURCE_DIR}/libs/widgets/bench/painters_bench.cpp
  DEPS tambrelo::widgets tambrelo::test_support)
