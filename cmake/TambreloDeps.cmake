# Third-party libraries, all from Debian packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(tl-expected REQUIRED)

if(TAMBRELO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAMBRELO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Optional packages are looked up where a library needs them, through these
# helpers, so that one library's needs do not slow down or break the others.
macro(tambrelo_pkg target module)
  if(NOT TARGET PkgConfig::${target})
    pkg_check_modules(${target} REQUIRED IMPORTED_TARGET ${module})
  endif()
endmacro()
