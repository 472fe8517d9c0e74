# The plug-in's sources, by name, for every build that compiles them: the
# core library and the check that BUILD.gn lists the same files.
set(R274_CORE_SOURCES
    bounds/alloc_seam.cpp
    bounds/input/narrow.cpp
    bounds/input/wide.cpp
    bounds/mem.cpp
    bounds/output/narrow.cpp
    bounds/output/wide.cpp
    bounds/str.cpp
    bounds/str_wide.cpp
    bounds/input/streams.cpp
    entry/cam_entry.cpp
    log/cam_log_file.cpp
    log/hal_log.cpp
    param/imaging_parameter_base.cpp
    param/r274xqd_param.cpp
    sensor/r274xqd_spec.cpp
    sensor/r274xqd_tables.cpp
    sensor/sensor_specification.cpp
    sensor/sensor_specification_base.cpp
    sensor/va_interpolation.cpp)
# The memory and narrow string routines by target, chosen here rather than
# inside the files: x86-64 has its own memcpy_s and memset_s (32-byte moves
# where the processor has AVX2), its fast variants in assembly and strcpy_s
# in vector lanes; other targets take the portable files (the fast variants
# in C++, the string scans in words), as an x86-64 build without assembly
# (CFI, whose checks cannot cover it) takes the fast variants in C++.
set(R274_CORE_X86_64_SOURCES bounds/mem_x86_64.cpp bounds/mem_fast_x86_64.S bounds/str_x86_64.cpp)
set(R274_CORE_PORTABLE_SOURCES bounds/mem_portable.cpp bounds/mem_fast.cpp bounds/str_portable.cpp)
# OUT_VAR: the sources that the target PROCESSOR adds to the core, with or
# without ASSEMBLY (a boolean).
function(r274_target_sources processor assembly out_var)
    if(NOT processor MATCHES "^(x86_64|AMD64|amd64)$")
        set(${out_var} ${R274_CORE_PORTABLE_SOURCES} PARENT_SCOPE)
        return()
    endif()
    set(sources ${R274_CORE_X86_64_SOURCES})
    if(NOT assembly)
        list(TRANSFORM sources REPLACE "^bounds/mem_fast_x86_64\\.S$" "bounds/mem_fast.cpp")
    endif()
    set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
