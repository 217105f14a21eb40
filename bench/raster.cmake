tambrelo_benchmark(raster_colour_bench SOURCES raster_colour_bench.cpp DEPS tambrelo::raster)
tambrelo_benchmark(raster_mesh_bench SOURCES raster_mesh_bench.cpp DEPS tambrelo::raster tambrelo::toolkit)
if(TARGET raster_mesh_bench)
  # The reference rasteriser of the tests, measured beside the real one.
  target_include_directories(raster_mesh_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/raster/tests)
endif()
