# clang 14 for ${R274_MUSL_ARCH}-linux-musl with the device's C and C++
# libraries: musl, LLVM's libc++ (libc++abi inside) and libunwind built
# against it by cmake/fetch-deps.sh, compiler-rt's builtins, lld. Included by
# the two toolchain files beside it, which set R274_MUSL_ARCH and say where
# musl is:
#   R274_MUSL_INCLUDE  its headers          R274_MUSL_LIBS  its libc.so, libc.a
#   R274_MUSL_CRT      its start files      R274_MUSL_KERNEL_INCLUDE  the
#   kernel's headers (linux/, asm/), searched after every other folder.
# Nothing of the build machine's glibc or gcc is searched, so a header or a
# library that musl lacks fails the build instead of coming from glibc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${R274_MUSL_ARCH})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
foreach(lang C CXX ASM)
    set(CMAKE_${lang}_COMPILER_TARGET ${R274_MUSL_ARCH}-linux-musl)
endforeach()

set(_r274_c "${R274_MUSL_RESOURCE} -nostdlibinc -isystem ${R274_MUSL_INCLUDE}")
foreach(d IN LISTS R274_MUSL_KERNEL_INCLUDE)
    string(APPEND _r274_c " -idirafter ${d}")
endforeach()
set(CMAKE_C_FLAGS_INIT "${_r274_c}")
set(CMAKE_ASM_FLAGS_INIT "${_r274_c}")
# libc++'s headers go before the C library's: they wrap them.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${R274_LIBCXX}/include/c++/v1 ${_r274_c}")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-stdlib=libc++")

# The start files and libraries come from -B and -L alone: --gcc-toolchain
# names a folder without a gcc, so the driver adds none of the machine's. The
# programs find libc++ through their run path, under musl's loader as under
# qemu (musl also looks there for what a dlopen'ed library needs).
set(_r274_ld "-Wno-unused-command-line-argument -fuse-ld=lld --rtlib=compiler-rt --unwindlib=libunwind")
string(APPEND _r274_ld " --gcc-toolchain=${R274_LIBCXX} -B${R274_MUSL_CRT}")
foreach(d IN LISTS R274_MUSL_LIBS ITEMS ${R274_LIBCXX}/lib)
    string(APPEND _r274_ld " -L${d}")
endforeach()
foreach(kind SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "${_r274_ld}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_r274_ld} -Wl,-rpath,${R274_LIBCXX}/lib")
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")

# Packages and libraries only from the musl side; programs are the machine's.
set(CMAKE_FIND_ROOT_PATH ${R274_LIBCXX} ${R274_MUSL_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
