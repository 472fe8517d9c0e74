# The device's C and C++ libraries on the build machine's architecture:
# clang for x86_64-linux-musl against Debian's musl-tools, with the libc++
# that cmake/fetch-deps.sh builds for it. The programs run natively under
# musl's loader (/lib/ld-musl-x86_64.so.1).
set(R274_MUSL_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/deps.cmake)
r274_require_dep(libcxx-musl-x86_64 R274_LIBCXX)
set(R274_MUSL_INCLUDE /usr/include/x86_64-linux-musl)
set(R274_MUSL_LIBS /usr/lib/x86_64-linux-musl)
set(R274_MUSL_CRT /usr/lib/x86_64-linux-musl)
if(NOT EXISTS ${R274_MUSL_INCLUDE}/stdio.h OR NOT EXISTS /lib/ld-musl-x86_64.so.1)
    message(FATAL_ERROR "musl for x86_64 not found: install the Debian package musl-tools")
endif()
# The machine's kernel headers alone, without the glibc headers beside them.
set(R274_MUSL_KERNEL_INCLUDE ${R274_LIBCXX}/linux-include)
set(R274_MUSL_RESOURCE "")
set(R274_MUSL_ROOT "")
include(${CMAKE_CURRENT_LIST_DIR}/musl-libcxx.cmake)
