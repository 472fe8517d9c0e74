# What the build needs beyond the compiler, CMake and Ninja, and how it says
# so when something is missing.
include_guard(GLOBAL)

# Where cmake/fetch-deps.sh puts what the clang + libc++ presets need beyond
# the machine's packages: the same rule as the script's.
if(DEFINED ENV{R274_DEPS_DIR})
    set(R274_DEPS_DIR "$ENV{R274_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(R274_DEPS_DIR "$ENV{XDG_CACHE_HOME}/r274xqd")
else()
    set(R274_DEPS_DIR "$ENV{HOME}/.cache/r274xqd")
endif()

# Stops the configure step, naming the command that provides PART.
function(r274_require_dep part out_var)
    set(dir "${R274_DEPS_DIR}/${part}")
    if(NOT EXISTS "${dir}/.complete")
        message(FATAL_ERROR "${dir} is missing: run cmake/fetch-deps.sh ${part} "
            "(it downloads Debian packages with apt-get into that folder and installs nothing)")
    endif()
    set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()

# Google Benchmark for bench/: Debian's libbenchmark-dev, or for libc++ builds
# the same version built here from its source.
function(r274_find_benchmark)
    if(R274_BENCH_FROM_SOURCE)
        r274_require_dep(benchmark-src src)
        foreach(o TESTING GTEST_TESTS INSTALL WERROR DOXYGEN)
            set(BENCHMARK_ENABLE_${o} OFF CACHE BOOL "" FORCE)
        endforeach()
        set(BENCHMARK_INSTALL_DOCS OFF CACHE BOOL "" FORCE)
        add_subdirectory(${src} ${CMAKE_BINARY_DIR}/benchmark EXCLUDE_FROM_ALL SYSTEM)
        return()
    endif()
    find_package(benchmark QUIET)
    if(NOT benchmark_FOUND)
        message(FATAL_ERROR "Google Benchmark not found: install the Debian package libbenchmark-dev "
            "(apt-get install libbenchmark-dev), or configure with -DR274_BENCH=OFF")
    endif()
endfunction()
