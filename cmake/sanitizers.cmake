# Sanitizers and coverage apply to everything built, the stand-ins included,
# so that every allocation and access of a test run is checked.
if(R274_SANITIZE)
    set(_r274_san "")
    foreach(s IN LISTS R274_SANITIZE)
        list(APPEND _r274_san -fsanitize=${s})
    endforeach()
    add_compile_options(${_r274_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(${_r274_san})
endif()
if(R274_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()
if(R274_COVERAGE)
    # Atomic counters: the threads tests update the same counters at once,
    # and lost updates leave gcov with inconsistent (negative) branch counts.
    add_compile_options(--coverage -O0 -fprofile-update=atomic)
    add_link_options(--coverage)
endif()
if(R274_CFI)
    # Cross-DSO control-flow integrity as the platform builds camera libraries,
    # for every program of the build (the host's side of the check too).
    add_compile_options(
        $<$<COMPILE_LANGUAGE:C,CXX>:-flto>
        $<$<COMPILE_LANGUAGE:C,CXX>:-fvisibility=default>
        $<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=cfi>
        $<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize-cfi-cross-dso>)
    add_link_options(-flto -fsanitize=cfi -fsanitize-cfi-cross-dso)
endif()
