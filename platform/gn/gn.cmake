# Builds BUILD.gn with Debian's gn against the stand-in tree (R274_GN), with
# the build's own compilers: the tree is assembled from links in
# build/<preset>/gn-root/, the library lands in build/<preset>/gn/.
find_program(R274_GN_EXE gn)
if(NOT R274_GN_EXE)
    message(FATAL_ERROR "gn not found: install the Debian package generate-ninja "
        "(apt-get install generate-ninja), or configure with -DR274_GN=OFF")
endif()
set(_root ${CMAKE_BINARY_DIR}/gn-root)
file(MAKE_DIRECTORY ${_root}/vendor)
file(CREATE_LINK ${CMAKE_CURRENT_LIST_DIR} ${_root}/build SYMBOLIC)
file(CREATE_LINK ${CMAKE_SOURCE_DIR} ${_root}/vendor/r274xqd SYMBOLIC)
set(R274_GN_OUT ${CMAKE_BINARY_DIR}/gn)
set(R274_GN_PLUGIN ${R274_GN_OUT}/cam.TLM.r274xqd.so)
# gn gen rewrites only what changed, and the inner ninja then rebuilds only
# what that touches.
add_custom_target(gn_plugin ALL
    COMMAND ${R274_GN_EXE} gen -q ${R274_GN_OUT} --root=${_root}
        --dotfile=${CMAKE_CURRENT_LIST_DIR}/dotfile.gn
        "--args=ohos_cc=\"${CMAKE_C_COMPILER}\" ohos_cxx=\"${CMAKE_CXX_COMPILER}\""
    COMMAND ${CMAKE_MAKE_PROGRAM} -C ${R274_GN_OUT}
    BYPRODUCTS ${R274_GN_PLUGIN}
    COMMENT "BUILD.gn with gn against the stand-in of the device tree"
    VERBATIM)
