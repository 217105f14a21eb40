tambrelo_benchmark(toolkit_bench SOURCES ${PROJECT_SOURCE_DIR}/libs/toolkit/bench/toolkit_bench.cpp
  DEPS tambrelo::toolkit tambrelo::test_support PkgConfig::IMGUI)
if(TARGET toolkit_bench)
  # The conversion of the library's draw data is measured through its internal header.
  target_include_directories(toolkit_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/toolkit/src)
endif()
