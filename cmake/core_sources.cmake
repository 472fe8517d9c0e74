# The plug-in's sources, by name, for every build that compiles them: the
# core library, the musl build of bounds/ (tests/musl) and the check that
# BUILD.gn lists the same files.
set(R274_BOUNDS_SOURCES
    bounds/alloc_seam.cpp
    bounds/input/narrow.cpp
    bounds/input/wide.cpp
    bounds/mem.cpp
    bounds/output/narrow.cpp
    bounds/output/wide.cpp
    bounds/str.cpp
    bounds/str_wide.cpp
    bounds/input/streams.cpp)
set(R274_CORE_SOURCES
    ${R274_BOUNDS_SOURCES}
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
# The fast variants of the memory routines are assembly on x86-64; other
# targets build them from bounds/mem.cpp.
set(R274_CORE_X86_64_SOURCES bounds/mem_fast_x86_64.S)
