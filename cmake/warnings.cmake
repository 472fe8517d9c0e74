# Warnings are errors for our own targets under both g++ and clang.
function(r274_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Werror -Wshadow -Wformat=2 -Wundef -Wcast-align
        -Wnon-virtual-dtor -Wno-format-nonliteral
        $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>)
endfunction()
