# What the build needs beyond the compiler, CMake and Ninja, and how it says
# so when something is missing.
include_guard(GLOBAL)

# Google Benchmark for bench/: Debian's libbenchmark-dev.
function(r274_find_benchmark)
    find_package(benchmark QUIET)
    if(NOT benchmark_FOUND)
        message(FATAL_ERROR "Google Benchmark not found: install the Debian package libbenchmark-dev "
            "(apt-get install libbenchmark-dev), or configure with -DR274_BENCH=OFF")
    endif()
endfunction()
