# The modular patch model's hot paths: the control law, parameter lookup and
# clamp, and the performance settings' changes and merge.
if(TARGET tambrelo_test_modular)
  tambrelo_benchmark(modular_bench SOURCES modular_bench.cpp DEPS tambrelo::synth tambrelo::test_modular)
endif()
