tambrelo_benchmark(raster_colour_bench SOURCES raster_colour_bench.cpp DEPS tambrelo::raster)
tambrelo_benchmark(raster_mesh_bench SOURCES raster_mesh_bench.cpp DEPS tambrelo::raster tambrelo::toolkit)
if(TARGET raster_mesh_bench)
  # The reference rasteriser of the tests, measured beside the real one.
  target_include_directories(raster_mesh_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/raster/tests)
endif()
# The renderer beside the OpenGL renderer on llvmpipe; the peer lives with
# the rasteriser's tests and the scenes with the toolkit's benchmark.
find_package(OpenGL REQUIRED)
tambrelo_benchmark(raster_vs_gl_bench SOURCES raster_vs_gl_bench.cpp
  ${PROJECT_SOURCE_DIR}/libs/raster/tests/peer/llvmpipe_peer.cpp
  DEPS tambrelo::raster tambrelo::toolkit PkgConfig::SDL2 OpenGL::GL)
if(TARGET raster_vs_gl_bench)
  target_include_directories(raster_vs_gl_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/raster/tests
    ${PROJECT_SOURCE_DIR}/libs/toolkit/bench)
endif()
