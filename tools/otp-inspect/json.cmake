# nlohmann/json (Debian's nlohmann-json3-dev) as an include-only target. The
# header is architecture independent; cross builds reach it through a link
# in the build tree so the host's /usr/include never shadows the target's.
include_guard(GLOBAL)
find_path(R274_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT R274_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
add_library(r274_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
    set(_json_dir ${CMAKE_BINARY_DIR}/json-include)
    file(MAKE_DIRECTORY ${_json_dir})
    file(CREATE_LINK ${R274_JSON_INCLUDE}/nlohmann ${_json_dir}/nlohmann SYMBOLIC)
    target_include_directories(r274_json SYSTEM INTERFACE ${_json_dir})
else()
    target_include_directories(r274_json SYSTEM INTERFACE ${R274_JSON_INCLUDE})
endif()
