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
