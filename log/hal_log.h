// The plug-in's one way of emitting a diagnostic message to HiLog.
//
// Every message has a class (error, warning, info, debug, verbose); it is sent
// only while gHalLogLevel reaches the class threshold, so a suppressed message
// costs one relaxed load and a branch. Format texts live in the section
// "_hilog_"; the dictionary record carries the text's offset in it and the
// first word of the library's build id.
//
// The format texts are a device contract, byte for byte: the host's log
// dictionary is built from them, and the "<NNN>" after a function name is
// part of the text the dictionary knows, not a line number of this source.
// Never reword, renumber, re-space or "fix" one (the typos included), nor
// move a message to another class or swap the order in which an operation
// emits them. tests/abi/log_texts_test.cpp pins every text the plug-in
// carries; the unit tests of each operation check the messages it emits.
//
// Keep HAL_LOG out of functions defined in headers (inline functions and
// templates): GCC refuses statics of inline and non-inline functions in one
// section ("section type conflict").
#ifndef R274_HAL_LOG_H
#define R274_HAL_LOG_H

#include <cstdint>

#include "cam_log.h"
#include "log/platform_api.h"

extern "C" const char __start__hilog_[] __attribute__((visibility("hidden")));

namespace r274log {

enum class Class { Error, Warning, Info, Debug, Verbose };

constexpr int32_t Threshold(Class c)
{
    switch (c) {
        case Class::Error:
            return 1;
        case Class::Warning:
            return 2;
        case Class::Info:
            return 3;
        case Class::Debug:
            return 4;
        case Class::Verbose:
            return 5;
    }
    return 5;
}

constexpr LogLevel Level(Class c)
{
    switch (c) {
        case Class::Error:
            return LOG_ERROR;
        case Class::Warning:
            return LOG_WARN;
        case Class::Info:
            return LOG_INFO;
        case Class::Debug:
        case Class::Verbose:
            return LOG_DEBUG;
    }
    return LOG_DEBUG;
}

constexpr unsigned int kDomainEven = 0xD002BA0;
constexpr unsigned int kDomainOdd = 0xD002BA5;

inline bool Enabled(Class c)
{
    return __atomic_load_n(&gHalLogLevel, __ATOMIC_RELAXED) >= Threshold(c);
}

// First four bytes of this library's build id as a little-endian word.
uint32_t BuildIdWord();

// A source unit's log identity: its tag and the byte flag that alternates
// the domain of its emitted messages.
struct Unit {
    const char *tag;
    unsigned char domainFlag;
};

template <typename... Args>
__attribute__((noinline)) void Emit(Class c, Unit &unit, const char *fmt, Args... args)
{
    // Messages of one unit may come from several threads at once (objects of
    // their own, the factories' callers). The byte stays a plain flag, and two
    // such messages may then take the same domain, but it must not be a data
    // race: relaxed loads and stores, which compile to the plain ones.
    const unsigned char flag = __atomic_load_n(&unit.domainFlag, __ATOMIC_RELAXED);
    __atomic_store_n(&unit.domainFlag, static_cast<unsigned char>(flag == 0 ? 1 : 0), __ATOMIC_RELAXED);
    const unsigned int domain = flag == 0 ? kDomainEven : kDomainOdd;
    const FmtId dict {BuildIdWord(), static_cast<uint32_t>(fmt - __start__hilog_)};
    // The format says %{public}u: pass the 64-bit task id as the unsigned int it prints.
    HiLogPrintDict(LOG_CORE, Level(c), domain, unit.tag, &dict, fmt,
                   static_cast<unsigned int>(ffrt_this_task_get_id()), args...);
}

} // namespace r274log

// Declares the log identity of the current source unit.
#define HAL_LOG_UNIT(tagText)                                         \
    namespace {                                                       \
    ::r274log::Unit g_halLogUnit {tagText, 0};                        \
    }

#define HAL_LOG(cls, fmtText, ...)                                                                   \
    do {                                                                                             \
        if (__builtin_expect(::r274log::Enabled(::r274log::Class::cls), 0)) {                        \
            static const char halLogFormat[] __attribute__((section("_hilog_"), used)) = fmtText;   \
            ::r274log::Emit(::r274log::Class::cls, g_halLogUnit, halLogFormat, ##__VA_ARGS__);       \
        }                                                                                            \
    } while (0)

#define HAL_LOGE(fmt, ...) HAL_LOG(Error, fmt, ##__VA_ARGS__)
#define HAL_LOGW(fmt, ...) HAL_LOG(Warning, fmt, ##__VA_ARGS__)
#define HAL_LOGI(fmt, ...) HAL_LOG(Info, fmt, ##__VA_ARGS__)
#define HAL_LOGD(fmt, ...) HAL_LOG(Debug, fmt, ##__VA_ARGS__)
#define HAL_LOGV(fmt, ...) HAL_LOG(Verbose, fmt, ##__VA_ARGS__)

#endif
