# Piano voice render cost (streamed, resident, modal) in ns per voice-frame.
# The streamed voices play files written at start-up by the Ogg test fixture.
if(TARGET tambrelo_test_ogg)
  tambrelo_benchmark(piano_bench SOURCES piano_bench.cpp DEPS tambrelo::synth tambrelo::test_ogg)
endif()
