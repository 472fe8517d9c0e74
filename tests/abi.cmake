# The plug-in must bind its own calls to its own bounded routines even when
# another library exporting the same names was loaded first.
add_library(r274_foreign_bounds SHARED ${CMAKE_CURRENT_SOURCE_DIR}/abi/foreign_bounds.c)
r274_test(abi_binding_check ${CMAKE_CURRENT_SOURCE_DIR}/abi/binding_check.cpp
    -Wl,--no-as-needed r274_foreign_bounds -Wl,--as-needed r274_test_support hilog ffrt ${CMAKE_DL_LIBS})
target_include_directories(abi_binding_check PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_dependencies(abi_binding_check cam_plugin)

# The dynamic exports of the plug-in are exactly the names listed in
# the lists of tests/abi/exports/ (one per family), and each of them is in
# the version script; under CFI also the checks' entry point.
set(_export_lists entry,input,log,mem,output,str)
if(R274_CFI)
    string(APPEND _export_lists ,cfi)
endif()
add_test(NAME abi_exports
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPLUGIN=$<TARGET_FILE:cam_plugin>
        -DLISTS_DIR=${CMAKE_CURRENT_SOURCE_DIR}/abi/exports -DLISTS=${_export_lists} -DVERSION_SCRIPT=${R274_VERSION_SCRIPT}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_exports.cmake)

if(R274_CFI)
    r274_test(abi_cfi_trap_test abi/cfi_trap_test.cpp r274_test_support hilog ffrt ${CMAKE_DL_LIBS})
    target_include_directories(abi_cfi_trap_test PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/support)
    add_dependencies(abi_cfi_trap_test cam_plugin)
endif()

# The plug-in file's hardening: stack, RELRO, BIND_NOW, separate code, stack
# protector, and on the AArch64 device build signed return addresses.
find_program(R274_READELF NAMES readelf llvm-readelf-14 llvm-readelf REQUIRED)
set(_elf_args -DREADELF=${R274_READELF} -DPLUGIN=$<TARGET_FILE:cam_plugin>)
if(R274_DEVICE AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    find_program(R274_OBJDUMP NAMES llvm-objdump-14 llvm-objdump REQUIRED)
    list(APPEND _elf_args -DOBJDUMP=${R274_OBJDUMP} -DEXPECT_PAC=ON)
endif()
add_test(NAME abi_elf_hardening
    COMMAND ${CMAKE_COMMAND} ${_elf_args} -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_elf.cmake)

# BUILD.gn lists the CMake core's sources, the x86-64 ones included.
set(_fp_strict "")
foreach(src IN LISTS R274_CORE_SOURCES)
    get_source_file_property(opts ${CMAKE_SOURCE_DIR}/${src} DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_OPTIONS)
    if(opts MATCHES "-ffp-contract=off")
        list(APPEND _fp_strict ${src})
    endif()
endforeach()
set(_gn_sources ${R274_CORE_SOURCES} ${R274_CORE_X86_64_SOURCES} ${R274_CORE_PORTABLE_SOURCES})
list(REMOVE_DUPLICATES _gn_sources)
list(JOIN _gn_sources , _gn_sources)
list(JOIN _fp_strict , _fp_strict)
add_test(NAME gn_sources
    COMMAND ${CMAKE_COMMAND} -DBUILD_GN=${CMAKE_SOURCE_DIR}/BUILD.gn -DCORE_SOURCES=${_gn_sources}
        -DFP_STRICT=${_fp_strict} -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_gn_sources.cmake)

# The library BUILD.gn builds passes the same ABI tests as CMake's. It
# carries no run path, as on the device; it finds the stand-ins where the
# device's loader would find the real ones, on the library path.
if(R274_GN)
    set(R274_TEST_PLUGIN ${R274_GN_PLUGIN})
    foreach(n IN LISTS R274_ABI_TESTS ITEMS binding_check)
        set(_libs r274_test_support hilog ffrt ${CMAKE_DL_LIBS})
        if(n STREQUAL "binding_check")
            set(_libs -Wl,--no-as-needed r274_foreign_bounds -Wl,--as-needed ${_libs})
        endif()
        r274_test(abi_gn_${n} abi/${n}.cpp ${_libs})
        target_include_directories(abi_gn_${n} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/support)
        add_dependencies(abi_gn_${n} gn_plugin)
        if(n STREQUAL "lifecycle_test")
            r274_lifecycle_test(abi_gn_${n})
        endif()
        set_property(TEST abi_gn_${n} APPEND PROPERTY ENVIRONMENT LD_LIBRARY_PATH=${CMAKE_BINARY_DIR})
    endforeach()
    unset(R274_TEST_PLUGIN)
    add_test(NAME abi_gn_exports
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPLUGIN=${R274_GN_PLUGIN}
            -DLISTS_DIR=${CMAKE_CURRENT_SOURCE_DIR}/abi/exports -DLISTS=${_export_lists}
            -DVERSION_SCRIPT=${CMAKE_SOURCE_DIR}/entry/cam.TLM.r274xqd.map
            -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_exports.cmake)
    add_test(NAME abi_gn_elf_hardening
        COMMAND ${CMAKE_COMMAND} -DREADELF=${R274_READELF} -DPLUGIN=${R274_GN_PLUGIN}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_elf.cmake)
endif()
