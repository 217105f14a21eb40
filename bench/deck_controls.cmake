# The deck's controls, headless: one pass of the bay, the keyboard panel and
# the compact strip beside the kit's knob faces alone, and the value mapping.
tambrelo_benchmark(deck_controls_bench SOURCES deck_controls_bench.cpp DEPS tambrelo::mod_ui tambrelo::test_support)
