# Installation: the plug-in with the platform stand-ins it links, the
# integrator tools, the headers host code compiles against and a CMake
# package config for it (find_package(r274xqd)). Tools and plug-in find
# their libraries beside themselves or in ../lib ($ORIGIN), so an installed
# tree, or a folder with the tool and the three libraries, can be copied
# to another machine.
include(CMakePackageConfigHelpers)

set(R274_PACKAGE_VERSION 1.1.0)
set(R274_INSTALL_INCLUDEDIR include/r274xqd)
set(R274_INSTALL_LIBDIR lib)
set(R274_INSTALL_CMAKEDIR lib/cmake/r274xqd)

set_target_properties(cam_plugin hilog ffrt PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS cam_plugin hilog ffrt LIBRARY DESTINATION ${R274_INSTALL_LIBDIR})
install(TARGETS otp-inspect otp-forge RUNTIME DESTINATION bin)
install(FILES
    include/cam_log.h
    include/cam_module.h
    include/camera_types.h
    include/guardex.h
    include/iimaging_param.h
    include/isensor_spec.h
    DESTINATION ${R274_INSTALL_INCLUDEDIR})
# The bundled sample, which otp-inspect shows without an image, the schema of
# its JSON and the tools' documentation.
install(FILES ${CMAKE_BINARY_DIR}/samples/r274xqd_sample.bin tools/otp-inspect/otp-inspect.schema.json
    DESTINATION share/r274xqd)
install(FILES tools/otp-inspect/README.md DESTINATION share/doc/r274xqd RENAME otp-inspect.md)
install(FILES tools/otp-forge/README.md DESTINATION share/doc/r274xqd RENAME otp-forge.md)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/r274xqdConfig.cmake.in
    ${CMAKE_BINARY_DIR}/r274xqdConfig.cmake
    INSTALL_DESTINATION ${R274_INSTALL_CMAKEDIR}
    PATH_VARS R274_INSTALL_INCLUDEDIR R274_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/r274xqdConfigVersion.cmake
    VERSION ${R274_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/r274xqdConfig.cmake ${CMAKE_BINARY_DIR}/r274xqdConfigVersion.cmake
    DESTINATION ${R274_INSTALL_CMAKEDIR})
