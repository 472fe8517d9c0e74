# The hardening of the built plug-in as the loader and an attacker see it:
# read from the file, not from the flags we meant to pass.
#   -DREADELF= -DPLUGIN=           always
#   -DOBJDUMP= -DEXPECT_PAC=ON     AArch64 device builds: return addresses signed
function(run out)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed: ${err}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(faults "")
run(segments ${READELF} -lW ${PLUGIN})
run(dynamic ${READELF} -dW ${PLUGIN})
run(symbols ${READELF} --dyn-syms -W ${PLUGIN})

# A stack the loader maps executable would let injected code run from it.
if(NOT segments MATCHES "GNU_STACK[^\n]* RW  ")
    list(APPEND faults "no GNU_STACK segment with flags RW (executable or missing stack mark)")
endif()
# Relocated data read-only after loading.
if(NOT segments MATCHES "GNU_RELRO")
    list(APPEND faults "no GNU_RELRO segment")
endif()
# All symbols bound at load, so the GOT can stay read-only.
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
    list(APPEND faults "not linked with BIND_NOW")
endif()
# Code apart from headers and read-only data: the segment that maps the ELF
# header (file offset 0) must not be executable.
string(REPLACE "\n" ";" lines "${segments}")
foreach(line IN LISTS lines)
    if(line MATCHES "^ *LOAD +0x0+ .* [R ][W ]E +0x[0-9a-f]+$")
        list(APPEND faults "the executable segment also maps the ELF header and read-only data (no -z separate-code)")
    endif()
endforeach()
# Stack protector: the canary check's failure routine is imported.
if(NOT symbols MATCHES " UND __stack_chk_fail")
    list(APPEND faults "no reference to __stack_chk_fail: built without stack protector")
endif()

if(EXPECT_PAC)
    # Every exported function that saves its return address signs it first
    # with the B key (pacibsp, hint #27) and authenticates it before
    # returning (autibsp, hint #31, or retab).
    set(exported "")
    string(REPLACE "\n" ";" lines "${symbols}")
    foreach(line IN LISTS lines)
        if(line MATCHES "FUNC +GLOBAL +DEFAULT +[0-9]+ ([A-Za-z_][A-Za-z0-9_]*)")
            list(APPEND exported ${CMAKE_MATCH_1})
        endif()
    endforeach()
    list(JOIN exported "," names)
    run(code ${OBJDUMP} -d --no-show-raw-insn --disassemble-symbols=${names} ${PLUGIN})
    string(REGEX MATCHALL "<[A-Za-z0-9_]+>:\n([^\n]+\n)*" bodies "${code}")
    set(saving 0)
    foreach(body IN LISTS bodies)
        string(REGEX MATCH "^<([A-Za-z0-9_]+)>" _ "${body}")
        set(fn ${CMAKE_MATCH_1})
        string(FIND "${body}" "x30, [sp" save)
        if(save LESS 0)
            continue()
        endif()
        math(EXPR saving "${saving} + 1")
        string(REGEX MATCH "(hint[ \t]+#27|pacibsp)" sign "${body}")
        string(FIND "${body}" "${sign}" at)
        if(NOT sign OR at GREATER save)
            list(APPEND faults "${fn} saves its return address unsigned")
        endif()
        if(NOT body MATCHES "(hint[ \t]+#31|autibsp|retab)")
            list(APPEND faults "${fn} returns without authenticating its return address")
        endif()
        if(body MATCHES "(hint[ \t]+#25|paciasp)")
            list(APPEND faults "${fn} signs with the A key")
        endif()
    endforeach()
    list(LENGTH exported n)
    if(saving LESS 10)
        list(APPEND faults "only ${saving} of ${n} exported functions save a return address: disassembly not understood")
    endif()
    message(STATUS "${saving} of ${n} exported functions save a return address")
endif()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "${PLUGIN}:\n  ${text}")
endif()
message(STATUS "no executable stack, RELRO, BIND_NOW, separate code, stack protector")
