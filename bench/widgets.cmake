tambrelo_benchmark(widgets_bench SOURCES ${PROJECT_SOURCE_DIR}/libs/widgets/bench/theme_bench.cpp
  DEPS tambrelo::widgets)
