# Guest instructions per call on AArch64, ours beside musl's and glibc's
# plain routines: count_bench.c built against the device build's routines and
# as static musl and glibc programs, run under qemu-aarch64 with our TCG
# plugin (count_plugin.c, built for the build machine against the plugin
# header of Debian's qemu source). The device build only: the figures are
# the device's code.
#
#   cmake --build build/device --target count-table
#
# Where one routine's instructions go: the plugin's profile of one case, as
# in count_plugin.c, over a static build of count_bench for its symbols.
#
# The test bench_aarch64_counts runs the same table and fails unless every
# build counts its calibration routine exactly.
if(NOT (CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$" AND R274_DEVICE AND CMAKE_C_COMPILER_ID STREQUAL "Clang"))
    return()
endif()

set(_missing "")
foreach(part musl-arm64 libcxx-musl-aarch64 qemu-plugin)
    if(NOT EXISTS "${R274_DEPS_DIR}/${part}/.complete")
        list(APPEND _missing ${part})
    endif()
endforeach()
find_program(R274_QEMU_AARCH64 qemu-aarch64)
find_program(R274_HOST_CC NAMES cc gcc clang)
if(NOT R274_QEMU_AARCH64)
    list(APPEND _missing "qemu-aarch64 (Debian qemu-user)")
endif()
if(NOT R274_HOST_CC)
    list(APPEND _missing "a C compiler for the build machine")
endif()
if(_missing)
    list(JOIN _missing ", " _missing)
    message(STATUS "AArch64 instruction counts skipped: missing ${_missing} "
        "(cmake/fetch-deps.sh musl-arm64 libcxx-musl-aarch64 qemu-plugin fetches the parts)")
    return()
endif()

set(_plugin ${CMAKE_CURRENT_BINARY_DIR}/count_plugin.so)
add_custom_command(OUTPUT ${_plugin}
    COMMAND ${R274_HOST_CC} -shared -fPIC -O2 -Wall -Wextra -Werror
        -I${R274_DEPS_DIR}/qemu-plugin/include ${CMAKE_CURRENT_SOURCE_DIR}/count_plugin.c -o ${_plugin}
    DEPENDS count_plugin.c
    COMMENT "count_plugin.so for the build machine's qemu-aarch64"
    VERBATIM)

# The C libraries' own routines, as static programs built by the same
# compiler: musl's against the fetched musl-arm64 folder, with compiler-rt's
# builtins from the libc++ folder built for it; glibc's, for reference, where
# the cross toolchain's sysroot is there (g++-aarch64-linux-gnu).
set(_musl ${R274_DEPS_DIR}/musl-arm64/usr)
set(_runtime ${R274_DEPS_DIR}/libcxx-musl-aarch64)
set(_reference_flags -O2 -static -fuse-ld=lld -Wall -Wextra -Werror)
set(_musl_bench ${CMAKE_CURRENT_BINARY_DIR}/count_bench_musl)
add_custom_command(OUTPUT ${_musl_bench}
    COMMAND ${CMAKE_C_COMPILER} --target=aarch64-linux-musl ${_reference_flags}
        -resource-dir=${_runtime}/clang-resource --rtlib=compiler-rt --unwindlib=none --gcc-toolchain=${_runtime}
        -nostdlibinc -isystem ${_musl}/include/aarch64-linux-musl
        -B${_musl}/lib/aarch64-linux-musl -L${_musl}/lib/aarch64-linux-musl
        ${CMAKE_CURRENT_SOURCE_DIR}/count_bench.c -o ${_musl_bench}
    DEPENDS count_bench.c
    COMMENT "count_bench against musl, static"
    VERBATIM)
set(_references ${_musl_bench})
set(_glibc_run "")
if(EXISTS /usr/aarch64-linux-gnu/lib/libc.a AND IS_DIRECTORY /usr/lib/gcc-cross/aarch64-linux-gnu)
    set(_glibc_bench ${CMAKE_CURRENT_BINARY_DIR}/count_bench_glibc)
    add_custom_command(OUTPUT ${_glibc_bench}
        COMMAND ${CMAKE_C_COMPILER} --target=aarch64-linux-gnu ${_reference_flags}
            ${CMAKE_CURRENT_SOURCE_DIR}/count_bench.c -o ${_glibc_bench}
        DEPENDS count_bench.c
        COMMENT "count_bench against glibc, static"
        VERBATIM)
    list(APPEND _references ${_glibc_bench})
    set(_glibc_run "${R274_QEMU_AARCH64} ${_glibc_bench}")
else()
    message(STATUS "AArch64 instruction counts: no glibc column (g++-aarch64-linux-gnu's sysroot is missing)")
endif()

# Ours: the device build's routines, linked as the other benchmarks link
# them, run as the device build's tests run.
add_executable(count_bench count_bench.c)
target_compile_definitions(count_bench PRIVATE COUNT_OURS)
target_compile_options(count_bench PRIVATE -O2)
target_link_libraries(count_bench PRIVATE r274xqd_core)
r274_warnings(count_bench)
add_custom_target(count_bench_parts DEPENDS ${_plugin} ${_references})
add_dependencies(count_bench count_bench_parts)

list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _emulator)
set(_count_table sh ${CMAKE_CURRENT_SOURCE_DIR}/count_table.sh ${_plugin} 10000
    "${_emulator} $<TARGET_FILE:count_bench>"
    "${R274_QEMU_AARCH64} ${_musl_bench}"
    ${_glibc_run})
add_custom_target(count-table COMMAND ${_count_table} DEPENDS count_bench USES_TERMINAL VERBATIM)
if(R274_TESTS)
    add_test(NAME bench_aarch64_counts COMMAND ${_count_table})
endif()
