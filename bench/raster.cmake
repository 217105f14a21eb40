tambrelo_benchmark(raster_colour_bench SOURCES raster_colour_bench.cpp DEPS tambrelo::raster)
