// The exported engines take a stream record from anyone. Every record that
// passes their entry checks must end, and read nothing past the text it
// names: a wide string record counts bytes, and the bytes of a last,
// partial character are not input. Each case runs in a child process with
// an alarm, so a hang fails that case instead of the whole program; the
// text lies against an inaccessible page, so a read past it faults.
#include "guardex.h"
#include "bounds/input/stream.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using r274test::GuardedBuffer;

constexpr unsigned kAlarmSeconds = 20; // generous under qemu and valgrind

int EngineW(SecInputStream *s, const wchar_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = SecInputSW(s, fmt, ap);
    va_end(ap);
    return r;
}

int Engine(SecInputStream *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = SecInputS(s, fmt, ap);
    va_end(ap);
    return r;
}

// What one scan gave: its result and the destinations' bytes.
struct Outcome {
    int result = 0;
    alignas(16) unsigned char dest[64] = {}; // numbers are stored at its start
    bool operator==(const Outcome &o) const
    {
        return result == o.result && std::memcmp(dest, o.dest, sizeof dest) == 0;
    }
};

// Runs `scan` in a child under an alarm; false when the child did not exit
// normally (a hang ends it with SIGALRM, a stray read with SIGSEGV).
template <typename F>
bool InChild(F scan, Outcome *out, std::string *why)
{
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "pipe";
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(kAlarmSeconds);
        Outcome o;
        std::memset(o.dest, 0x5A, sizeof o.dest);
        o.result = scan(o.dest);
        // The fields, not the record with its padding.
        unsigned char msg[sizeof o.result + sizeof o.dest];
        std::memcpy(msg, &o.result, sizeof o.result);
        std::memcpy(msg + sizeof o.result, o.dest, sizeof o.dest);
        const ssize_t n = write(fds[1], msg, sizeof msg);
        _exit(n == static_cast<ssize_t>(sizeof msg) ? 0 : 3);
    }
    close(fds[1]);
    int status = 0;
    unsigned char msg[sizeof out->result + sizeof out->dest];
    const ssize_t n = read(fds[0], msg, sizeof msg);
    std::memcpy(&out->result, msg, sizeof out->result);
    std::memcpy(out->dest, msg + sizeof out->result, sizeof out->dest);
    close(fds[0]);
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        *why = WTERMSIG(status) == SIGALRM ? "did not end within the alarm" : "died of signal " +
                                                                                   std::to_string(WTERMSIG(status));
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n != static_cast<ssize_t>(sizeof msg)) {
        *why = "child failed";
        return false;
    }
    return true;
}

// The conversions a wide string record meets, each with the arguments it
// takes, into a 64-byte destination area.
struct WideFormat {
    const wchar_t *format;
    int (*scan)(SecInputStream *, const wchar_t *, unsigned char *);
};

int PtrCap(SecInputStream *s, const wchar_t *f, unsigned char *d)
{
    return EngineW(s, f, d, 8u);
}
int Ptr(SecInputStream *s, const wchar_t *f, unsigned char *d)
{
    return EngineW(s, f, d);
}
int PtrCapPtr(SecInputStream *s, const wchar_t *f, unsigned char *d)
{
    return EngineW(s, f, d, 8u, d + 40);
}
int None(SecInputStream *s, const wchar_t *f, unsigned char *)
{
    return EngineW(s, f);
}

const WideFormat kWideFormats[] = {
    {L"%ls", PtrCap},       {L"%s", PtrCap},          {L"%3ls", PtrCap},     {L"%lc", PtrCap},
    {L"%2c", PtrCap},       {L"%l[a-z]", PtrCap},     {L"%[^x]", PtrCap},    {L"%ls%n", PtrCapPtr},
    {L"%d", Ptr},           {L"%x", Ptr},             {L"%i", Ptr},          {L"%lf", Ptr},
    {L"%f", Ptr},           {L"%n", Ptr},             {L"ab", None},         {L" ", None},
    {L"%%", None},          {L"a%*s", None},          {L"%*[a-c]b", None},   {L"%*d%*s", None},
};

// Texts whose last character a count may split, placed against a guard
// page: the record then ends inside the character.
const wchar_t *const kWideTexts[] = {L"ab", L"ab 12", L"  ", L"1.5e3", L"12", L"abc12x"};

TEST(InputRecords, WideStringRecordEndsOnEveryByteCount)
{
    for (const wchar_t *text : kWideTexts) {
        const size_t full = std::wcslen(text) * sizeof(wchar_t);
        for (size_t bytes = 0; bytes <= full; ++bytes) {
            GuardedBuffer mem(bytes);
            std::memcpy(mem.data(), text, bytes);
            const size_t whole = bytes - bytes % sizeof(wchar_t);
            for (const WideFormat &wf : kWideFormats) {
                SCOPED_TRACE("text of " + std::to_string(std::wcslen(text)) + " characters, " + std::to_string(bytes) +
                             " bytes, format " + std::string(wf.format, wf.format + std::wcslen(wf.format)));
                // What the record of the whole characters gives, with its
                // text against the guard page too.
                GuardedBuffer wholeMem(whole);
                std::memcpy(wholeMem.data(), text, whole);
                Outcome got;
                Outcome want;
                std::string why;
                ASSERT_TRUE(InChild(
                    [&](unsigned char *d) {
                        SecInputStream s {1, mem.chars(), bytes, nullptr};
                        return wf.scan(&s, wf.format, d);
                    },
                    &got, &why))
                    << why;
                ASSERT_TRUE(InChild(
                    [&](unsigned char *d) {
                        SecInputStream s {1, wholeMem.chars(), whole, nullptr};
                        return wf.scan(&s, wf.format, d);
                    },
                    &want, &why))
                    << why;
                EXPECT_TRUE(got == want) << "result " << got.result << ", the whole characters' " << want.result;
                if (whole == 0) {
                    // No input: end of input at the first read; %n reads nothing.
                    EXPECT_EQ(got.result, std::wcscmp(wf.format, L"%n") == 0 ? 0 : -1);
                }
            }
        }
    }
}

// Narrow records of every count up to the text, and records the engines
// refuse; each ends and reads only what it names.
TEST(InputRecords, NarrowRecordsAndRefusedRecordsEnd)
{
    const char text[] = "ab 12 -7 1.5e3 [x] zz";
    using Scan = int (*)(SecInputStream *, const char *, unsigned char *);
    const struct {
        const char *format;
        Scan scan;
    } formats[] = {
        {"%s", [](SecInputStream *s, const char *f, unsigned char *d) { return Engine(s, f, d, 8u); }},
        {"%c", [](SecInputStream *s, const char *f, unsigned char *d) { return Engine(s, f, d, 8u); }},
        {"%[a-z]", [](SecInputStream *s, const char *f, unsigned char *d) { return Engine(s, f, d, 8u); }},
        {"%d", [](SecInputStream *s, const char *f, unsigned char *d) { return Engine(s, f, d); }},
        {"%lf", [](SecInputStream *s, const char *f, unsigned char *d) { return Engine(s, f, d); }},
        {"%n", [](SecInputStream *s, const char *f, unsigned char *d) { return Engine(s, f, d); }},
        {"%*s %d", [](SecInputStream *s, const char *f, unsigned char *d) { return Engine(s, f, d); }},
        {"%*s%*s%*s", [](SecInputStream *s, const char *f, unsigned char *) { return Engine(s, f); }},
        {"ab %d %d %lf [%c",
         [](SecInputStream *s, const char *f, unsigned char *d) { return Engine(s, f, d, d + 8, d + 16, d + 40, 8u); }},
    };
    for (size_t bytes = 0; bytes < sizeof text; ++bytes) {
        GuardedBuffer mem(bytes);
        std::memcpy(mem.data(), text, bytes);
        for (const auto &fm : formats) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, format " + fm.format);
            Outcome got;
            std::string why;
            ASSERT_TRUE(InChild(
                [&](unsigned char *d) {
                    SecInputStream s {1, mem.chars(), bytes, nullptr};
                    return fm.scan(&s, fm.format, d);
                },
                &got, &why))
                << why;
            if (bytes == 0) {
                EXPECT_EQ(got.result, std::strcmp(fm.format, "%n") == 0 ? 0 : -1);
            }
        }
    }
    // Records the entry checks refuse: unknown kinds, a string without
    // text or longer than the family's limit, a stream without a file.
    const SecInputStream refused[] = {
        {0, "12", 2, nullptr},       {3, "12", 2, nullptr},  {8, "12", 2, nullptr},
        {1 | 8, "12", 2, nullptr},   {2 | 8, "12", 2, stdin}, {1, nullptr, 2, nullptr},
        {1, "12", 0x80000000u, nullptr}, {2, nullptr, 0, nullptr}, {4, nullptr, 0, nullptr},
    };
    for (const SecInputStream &r : refused) {
        SCOPED_TRACE("kind " + std::to_string(r.kind) + " remaining " + std::to_string(r.remaining));
        for (bool wide : {false, true}) {
            Outcome got;
            std::string why;
            ASSERT_TRUE(InChild(
                [&](unsigned char *d) {
                    SecInputStream s = r;
                    return wide ? EngineW(&s, L"%d", d) : Engine(&s, "%d", d);
                },
                &got, &why))
                << why;
            EXPECT_EQ(got.result, -1);
        }
    }
}

} // namespace
