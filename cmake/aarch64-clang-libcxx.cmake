# The device build on glibc: clang for aarch64-linux-gnu with LLVM's libc++ and lld.
# The C library and start files are the g++ cross toolchain's
# (g++-aarch64-linux-gnu); libc++ comes from the folder cmake/fetch-deps.sh
# assembles. Tests run under user-mode qemu with that folder on the guest's
# library path.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)

include(${CMAKE_CURRENT_LIST_DIR}/deps.cmake)
r274_require_dep(arm64-libcxx _libcxx)
set(_gcc_cross /usr/lib/gcc-cross/aarch64-linux-gnu/12)
# The headers come from the folder, so -stdlib=libc++ matters only where C++
# is linked (and -nostdinc++, which CMake repeats there, only in compiling).
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${_libcxx}/usr/lib/llvm-14/include/c++/v1")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-stdlib=libc++")
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT
        "-Wno-unused-command-line-argument -fuse-ld=lld -L${_libcxx}/usr/lib/aarch64-linux-gnu -B${_gcc_cross} -L${_gcc_cross}")
endforeach()
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64;-L;/usr/aarch64-linux-gnu;-E;LD_LIBRARY_PATH=${_libcxx}/usr/lib/aarch64-linux-gnu)
