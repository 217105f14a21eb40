# The reconstruction kernels, and the wavetable paths on tables from the
# test support's mip-table builder (built with the tests).
set(reconstruction_sources reconstruction_bench.cpp)
set(reconstruction_deps tambrelo::synth)
if(TARGET tambrelo_test_wavetable)
  list(APPEND reconstruction_sources wavetable_bench.cpp)
  list(APPEND reconstruction_deps tambrelo::test_wavetable)
endif()
tambrelo_benchmark(reconstruction_bench SOURCES ${reconstruction_sources} DEPS ${reconstruction_deps})
