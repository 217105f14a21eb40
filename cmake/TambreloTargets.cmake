# tambrelo_library(<name> [DEPS ...])
# A library of libs/<name>: sources from src/**.cpp, public headers from include/.
function(tambrelo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(tambrelo_${name} STATIC ${sources})
    target_include_directories(tambrelo_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(tambrelo_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(tambrelo_${name} INTERFACE)
    target_include_directories(tambrelo_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(tambrelo_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tambrelo::${name} ALIAS tambrelo_${name})
endfunction()

# tambrelo_tests(<name> [GLOB pattern] [LABELS ...] [DEPS ...])
# One test program per library (or per label group) from tests/**/*_test.cpp.
function(tambrelo_tests name)
  if(NOT TAMBRELO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "GLOB" "LABELS;DEPS;SOURCES" ${ARGN})
  if(NOT ARG_GLOB)
    set(ARG_GLOB "tests/*_test.cpp")
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_GLOB})
  list(APPEND sources ${ARG_SOURCES})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tambrelo::test_support GTest::gmock GTest::gtest_main)
  # Tests that play through the one sound server (or the one JACK server) take
  # turns: two of them at once would hear each other. Tests with windows take
  # turns on the one X server: a window of another test could take the
  # keyboard focus or lie over the window being photographed.
  set(locks "")
  if("audio" IN_LIST ARG_LABELS)
    list(APPEND locks sound_server)
  endif()
  if("midi" IN_LIST ARG_LABELS)
    list(APPEND locks jack_server)
  endif()
  if("gui" IN_LIST ARG_LABELS)
    list(APPEND locks x_server)
  endif()
  # The discovery cannot pass a list on (it would read a second value as a
  # property's name): it gets the first of each, and the whole lists are set
  # on the discovered tests once ctest has read them.
  list(GET ARG_LABELS 0 first_label)
  # Slow and audio tests hold real-time deadlines (a decode worker keeping up
  # with paced blocks, a stream played without underruns): they run alone, not
  # beside every core's worth of others.
  set(serial "")
  if("slow" IN_LIST ARG_LABELS OR "audio" IN_LIST ARG_LABELS)
    set(serial RUN_SERIAL TRUE)
  endif()
  if(locks)
    list(GET locks 0 first_lock)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${first_label}" RESOURCE_LOCK "${first_lock}" ${serial})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${first_label}" ${serial})
  endif()
  list(LENGTH ARG_LABELS label_count)
  list(LENGTH locks lock_count)
  if(label_count GREATER 1 OR lock_count GREATER 1)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script}
      "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\" RESOURCE_LOCK \"${locks}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# tambrelo_benchmark(<name> SOURCES ... DEPS ...)
function(tambrelo_benchmark name)
  if(NOT TAMBRELO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY TAMBRELO_BENCHMARKS ${name})
endfunction()

# tambrelo_module(<name> [DEPS ...])
# A module of the program under src/<name>/: a static library of its sources
# (tests/ and main.cpp excepted), included as "<name>/…", linked into the
# program. Its tests come from src/<name>/tests/*_test.cpp.
function(tambrelo_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(tambrelo_mod_${name} STATIC ${sources})
    target_include_directories(tambrelo_mod_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tambrelo_mod_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(tambrelo_mod_${name} INTERFACE)
    target_include_directories(tambrelo_mod_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tambrelo_mod_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tambrelo::mod_${name} ALIAS tambrelo_mod_${name})
  set_property(GLOBAL APPEND PROPERTY TAMBRELO_MODULES tambrelo_mod_${name})
  tambrelo_tests(${name}_tests DEPS tambrelo::mod_${name} ${ARG_TEST_DEPS})
endfunction()
