# The Vulkan renderer beside the OpenGL and software renderers (lavapipe and llvmpipe on
# the X server that scripts/test.sh starts): whole frames of the toolkit's
# busy scene and of the kit's heaviest frame, and a font atlas upload.
find_package(OpenGL REQUIRED)
tambrelo_benchmark(vulkan_bench SOURCES vulkan_bench.cpp
  DEPS tambrelo::toolkit tambrelo::widgets tambrelo::raster PkgConfig::SDL2 OpenGL::GL)
if(TARGET vulkan_bench)
  target_include_directories(vulkan_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/toolkit/bench)
endif()
