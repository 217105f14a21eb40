tambrelo_benchmark(bank_bench SOURCES bank_bench.cpp DEPS tambrelo::mod_audio)
if(TAMBRELO_BUILD_TESTS)
  # The fixture bank generator is a test tool, built with the tests.
  tambrelo_benchmark(bank_load_bench SOURCES bank_load_bench.cpp DEPS tambrelo::mod_audio tambrelo::fixture_bank)
endif()
