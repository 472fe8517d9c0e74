# The platform's defaults for a vendor shared library, given to the plug-in and
# to the core it links whole. With R274_DEVICE off (the development presets)
# only the parts that change no behaviour stay: stack protector, a stack that
# is not executable, code apart from data. Test programs keep exceptions, and
# RTTI unless they derive from the core's classes (see below).
function(r274_device_code target)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>)
    if(NOT R274_DEVICE)
        return()
    endif()
    # The device's C library has no _FORTIFY_SOURCE checks to call.
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
        $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
        $<$<COMPILE_LANGUAGE:C,CXX>:-U_FORTIFY_SOURCE>)
    # Without RTTI the core emits no type information for its classes, so
    # code that derives from them (unit tests, benchmarks) goes without too.
    target_compile_options(${target} INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        # Return addresses signed with the B key (the x86-64 assembly is not
        # built there).
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-mbranch-protection=pac-ret+b-key>)
    endif()
endfunction()

function(r274_device_link target)
    target_link_options(${target} PRIVATE -Wl,-z,noexecstack -Wl,-z,separate-code)
    if(R274_DEVICE)
        target_link_options(${target} PRIVATE -Wl,--as-needed)
    endif()
endfunction()
