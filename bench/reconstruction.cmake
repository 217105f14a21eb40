# The reconstruction kernels, the wavetable paths on tables from the test
# support's mip-table builder, the steady-note carrier, and the integration
# entry on moving notes with the test support's road of one sample (built
# with the tests).
set(reconstruction_sources reconstruction_bench.cpp)
set(reconstruction_deps tambrelo::synth)
if(TARGET tambrelo_test_wavetable)
  list(APPEND reconstruction_sources wavetable_bench.cpp)
  list(APPEND reconstruction_deps tambrelo::test_wavetable)
endif()
if(TARGET tambrelo_test_trajectory)
  list(APPEND reconstruction_sources carrier_bench.cpp panel_bench.cpp mixture_bench.cpp)
  list(APPEND reconstruction_deps tambrelo::test_trajectory)
endif()
tambrelo_benchmark(reconstruction_bench SOURCES ${reconstruction_sources} DEPS ${reconstruction_deps})
