tambrelo_pkg(LIBPNG libpng)
tambrelo_benchmark(chrome_bench SOURCES chrome_bench.cpp DEPS tambrelo::mod_ui tambrelo::test_support PkgConfig::LIBPNG)
