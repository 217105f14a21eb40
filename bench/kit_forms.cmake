# The kit's forms: its heaviest frame through the OpenGL renderer (on the X
# server that scripts/test.sh starts) and the select's filter per keystroke.
if(TARGET tambrelo::toolkit_gl_capture)
  tambrelo_benchmark(kit_forms_bench SOURCES kit_forms_bench.cpp DEPS tambrelo::widgets tambrelo::toolkit_gl_capture)
endif()
