# The modular patch model's hot paths (the control law, parameter lookup and
# clamp, the performance settings' changes and merge), the per-sample laws of
# the modular voice, the instrument's own note, event and staged-frame costs
# over recording voices, one node tick of every built kind in both domains,
# modulation in held voices and a mapping installed into sounding ones, and a
# modular track moving to a new patch (builds, mapping commits, swaps, probes),
# prepared-sample reads, the sample player, grain clouds and the sample
# voices through the engine.
if(TARGET tambrelo_test_modular)
  tambrelo_benchmark(modular_bench SOURCES modular_bench.cpp modular_laws_bench.cpp modular_host_bench.cpp
    modular_install_bench.cpp
    DEPS tambrelo::synth tambrelo::test_modular)
  tambrelo_benchmark(modular_nodes_bench SOURCES modular_nodes_bench.cpp modular_overlay_bench.cpp
    modular_sample_bench.cpp
    modular_clocked_bench.cpp
    modular_spectral_bench.cpp
    modular_fm_bench.cpp
    DEPS tambrelo::synth tambrelo::test_modular)
endif()
# A patch change: planning, admitting, preparing and building a 128-node
# program's 64 voices, and the kind zoo's storage per voice and instrument.
if(TARGET tambrelo_test_modular)
  tambrelo_benchmark(modular_storage_bench SOURCES modular_storage_bench.cpp
    DEPS tambrelo::synth tambrelo::test_modular tambrelo::test_support)
endif()
# Modular voices through the engine, per sounding voice-frame and share of the
# block budget, beside the subtractive lead; each built kind alone, the zoo, a
# release tail and the zoo voice's twin copy.
if(TARGET tambrelo_test_modular)
  tambrelo_benchmark(modular_voice_bench SOURCES modular_voice_bench.cpp modular_voice_kinds_bench.cpp DEPS tambrelo::synth tambrelo::test_modular)
endif()
