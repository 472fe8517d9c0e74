# The plug-in must bind its own calls to its own bounded routines even when
# another library exporting the same names was loaded first.
add_library(r274_foreign_bounds SHARED ${CMAKE_CURRENT_SOURCE_DIR}/abi/foreign_bounds.c)
r274_test(abi_binding_check ${CMAKE_CURRENT_SOURCE_DIR}/abi/binding_check.cpp
    -Wl,--no-as-needed r274_foreign_bounds -Wl,--as-needed r274_test_support hilog ffrt ${CMAKE_DL_LIBS})
target_include_directories(abi_binding_check PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_dependencies(abi_binding_check cam_plugin)

# The dynamic exports of the plug-in are exactly the names listed in
# the lists of tests/abi/exports/ (one per family), and each of them is in
# the version script.
add_test(NAME abi_exports
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPLUGIN=$<TARGET_FILE:cam_plugin>
        -DLISTS_DIR=${CMAKE_CURRENT_SOURCE_DIR}/abi/exports -DLISTS=entry,input,log,mem,output,str -DVERSION_SCRIPT=${R274_VERSION_SCRIPT}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_exports.cmake)
