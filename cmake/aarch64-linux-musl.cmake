# The device build: clang for aarch64-linux-musl against Debian's arm64 musl
# and with the libc++ for it, both from cmake/fetch-deps.sh. The programs run
# under user-mode qemu with musl's loader.
set(R274_MUSL_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/deps.cmake)
r274_require_dep(musl-arm64 R274_MUSL_ROOT)
r274_require_dep(libcxx-musl-aarch64 R274_LIBCXX)
set(R274_MUSL_INCLUDE ${R274_MUSL_ROOT}/usr/include/aarch64-linux-musl)
# libc.so lives in lib/, libc.a and the start files in usr/lib/: lib/ first,
# or the linker would take the archive.
set(R274_MUSL_LIBS ${R274_MUSL_ROOT}/lib/aarch64-linux-musl ${R274_MUSL_ROOT}/usr/lib/aarch64-linux-musl)
set(R274_MUSL_CRT ${R274_MUSL_ROOT}/usr/lib/aarch64-linux-musl)
set(R274_MUSL_KERNEL_INCLUDE ${R274_MUSL_ROOT}/usr/include ${R274_MUSL_ROOT}/usr/include/aarch64-linux-gnu)
# compiler-rt's builtins for aarch64 are not on the machine: the folder has a
# clang resource folder with them.
set(R274_MUSL_RESOURCE "-resource-dir=${R274_LIBCXX}/clang-resource")
include(${CMAKE_CURRENT_LIST_DIR}/musl-libcxx.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;${R274_MUSL_ROOT})
