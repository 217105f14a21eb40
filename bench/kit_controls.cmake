# The kit's first controls: a heavy frame of them through the OpenGL renderer
# (on the X server that scripts/test.sh starts), and a button beside the
# toolkit tests' plain one.
find_package(OpenGL REQUIRED)
tambrelo_benchmark(kit_controls_bench SOURCES kit_controls_bench.cpp
  DEPS tambrelo::widgets tambrelo::test_support PkgConfig::SDL2 OpenGL::GL)
if(TARGET kit_controls_bench)
  target_include_directories(kit_controls_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/toolkit/tests/unit)
endif()
