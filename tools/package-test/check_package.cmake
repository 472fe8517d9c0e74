# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... [-DTOOLCHAIN=...] -P check_package.cmake
# Installs the build into a fresh prefix, builds host.cpp against the
# installed package, runs it and the installed tools, and fails on any
# difference from what the sample holds.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGN}\nexit ${rc}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f bin/otp-inspect bin/otp-forge lib/cam.TLM.r274xqd.so lib/libhilog.so lib/libffrt.so
        include/r274xqd/isensor_spec.h include/r274xqd/cam_module.h include/r274xqd/guardex.h
        lib/cmake/r274xqd/r274xqdConfig.cmake share/r274xqd/r274xqd_sample.bin
        share/r274xqd/otp-inspect.schema.json share/doc/r274xqd/otp-inspect.md share/doc/r274xqd/otp-forge.md)
    if(NOT EXISTS ${prefix}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()

# A host and its plug-in must share one C++ library: the handles they
# exchange are std::shared_ptr.
set(toolchain "")
if(TOOLCHAIN)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tools/package-test -B ${WORK_DIR}/host -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX} ${toolchain} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run(${WORK_DIR}/host/host ${prefix}/share/r274xqd/r274xqd_sample.bin)
if(NOT out STREQUAL "checksum 0 eeprom 0 serial R274XQD4E0325121900731KT9Q2B6M\n")
    message(FATAL_ERROR "host program said: ${out}")
endif()

# A host on the other C++ runtime is stopped at configure, by name.
if(RUNTIME STREQUAL "libstdc++")
    find_program(_clang clang++)
    set(other -DCMAKE_CXX_COMPILER=${_clang} -DCMAKE_CXX_FLAGS=-stdlib=libc++)
    set(_usable ${_clang})
    if(_clang)
        execute_process(COMMAND ${_clang} -stdlib=libc++ -x c++ -E - INPUT_FILE /dev/null
            RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
        if(NOT _rc EQUAL 0)
            set(_usable "")
        endif()
    endif()
else()
    find_program(_usable g++)
    set(other -DCMAKE_CXX_COMPILER=${_usable})
endif()
if(_usable)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tools/package-test -B ${WORK_DIR}/other -G Ninja
        ${other} -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REPLACE "\n" " " said "${out}${err}")
    string(REGEX REPLACE " +" " " said "${said}")
    string(FIND "${said}" "is built against ${RUNTIME}, but this project's C++ compiler" at)
    if(rc EQUAL 0 OR at EQUAL -1)
        message(FATAL_ERROR "a host on the other C++ runtime configured against the ${RUNTIME} package:\n${out}\n${err}")
    endif()
else()
    message(STATUS "no compiler for the other C++ runtime here: the mismatch check is not tried")
endif()

# The installed tools use the installed plug-in and sample, with no help
# from the environment.
run(env -i ${prefix}/bin/otp-inspect --json)
string(JSON plugin GET "${out}" plugin)
string(JSON image GET "${out}" image path)
if(NOT plugin STREQUAL "${prefix}/bin/../lib/cam.TLM.r274xqd.so" OR
   NOT image STREQUAL "${prefix}/bin/../share/r274xqd/r274xqd_sample.bin")
    message(FATAL_ERROR "installed otp-inspect used ${plugin} on ${image}")
endif()
run(env -i ${prefix}/bin/otp-inspect --check ${prefix}/share/r274xqd/r274xqd_sample.bin)
run(env -i ${prefix}/bin/otp-forge --version)
file(REMOVE_RECURSE ${WORK_DIR})
