tambrelo_benchmark(engine_bench SOURCES engine_bench.cpp DEPS tambrelo::synth)
# The block render of the product configuration. Until the instrument factory
# builds the patch instruments, its tracks play the voice-law stand-in of the
# test doubles, compiled in directly so that the benchmark needs no test build.
tambrelo_benchmark(engine_block_bench
  SOURCES engine_block_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/voice_law_instrument.cpp
  DEPS tambrelo::synth)
if(TARGET engine_block_bench)
  target_include_directories(engine_block_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
