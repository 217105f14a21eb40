# The streamed piano's decode worker against libvorbisfile decoding the same
# files on its own; the sample files are written at start-up by the Ogg test
# fixture, so the program needs the test helpers.
if(TARGET tambrelo_test_ogg)
  tambrelo_pkg(VORBISFILE vorbisfile)
  tambrelo_benchmark(piano_stream_bench SOURCES piano_stream_bench.cpp
    DEPS tambrelo::synth tambrelo::test_ogg PkgConfig::VORBISFILE)
endif()
