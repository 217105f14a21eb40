# Output latency on the machine's default output (the null sink of the sound
# server that scripts/test.sh starts): open request to first rendered callback,
# NoteOn action to first sounding frame, callback spacing; RtAudio beside the
# program's own host.
tambrelo_benchmark(audio_output_bench SOURCES audio_output_bench.cpp DEPS tambrelo::mod_app)
# The probing host wrapper is the audio tests' own.
target_include_directories(audio_output_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/audio-device/tests)
