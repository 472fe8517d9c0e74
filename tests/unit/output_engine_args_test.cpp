// The exported engines SecVsnprintfImpl and SecVswprintfImpl are called by
// integrators directly, so they check their own arguments: a room below 1 (or
// above the wide limit), a null destination or a null format is the engine's
// error, and a destination is written only when its room is usable.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "guardex.h"
#include "test_support.h"
#include "va_calls.h"

namespace {

using r274test::EngineCall;
using r274test::GuardedBuffer;
using r274test::WideEngineCall;

const int kBadRooms[] = {0, -1, -100, INT_MIN};

TEST(OutputEngines, NarrowEngineRefusesARoomBelowOne)
{
    // The destination's first byte lies right after an inaccessible page and
    // the 8 bytes stated below it are readable canaries of our own.
    GuardedBuffer buf(8, true);
    for (int room : kBadRooms) {
        SCOPED_TRACE(room);
        buf.Fill(0x5A);
        EXPECT_EQ(EngineCall(buf.chars(), room, "abc"), SEC_FMT_ERROR);
        EXPECT_EQ(EngineCall(buf.chars(), room, "a twenty-char format"), SEC_FMT_ERROR);
        EXPECT_EQ(EngineCall(buf.chars(), room, nullptr), SEC_FMT_ERROR);
        for (size_t i = 0; i < buf.size(); ++i) {
            ASSERT_EQ(buf.data()[i], 0x5A) << "byte " << i;
        }
    }
}

TEST(OutputEngines, NarrowEngineChecksDestinationAndFormat)
{
    GuardedBuffer buf(8);
    buf.Fill(0x5A);
    EXPECT_EQ(EngineCall(nullptr, 8, "abc"), SEC_FMT_ERROR);
    EXPECT_EQ(EngineCall(buf.chars(), 8, nullptr), SEC_FMT_ERROR);
    EXPECT_EQ(buf.data()[0], '\0');
    EXPECT_EQ(buf.data()[1], 0x5A);
    // Room 1 holds only the terminator: the empty format fits, text does not.
    EXPECT_EQ(EngineCall(buf.chars(), 1, ""), 0);
    EXPECT_EQ(buf.data()[0], '\0');
    EXPECT_EQ(EngineCall(buf.chars(), 1, "x"), SEC_FMT_TRUNCATED);
    EXPECT_EQ(buf.data()[0], '\0');
    EXPECT_EQ(buf.data()[1], 0x5A);
    EXPECT_EQ(EngineCall(buf.chars(), 8, "%d", 1234567), 7);
    EXPECT_STREQ(buf.chars(), "1234567");
}

TEST(OutputEngines, WideEngineChecksRoomDestinationAndFormat)
{
    GuardedBuffer buf(8 * sizeof(wchar_t), true);
    auto *d = reinterpret_cast<wchar_t *>(buf.data());
    for (int room : {0, -1, -100, INT_MIN, 0x20000000, INT_MAX}) {
        SCOPED_TRACE(room);
        buf.Fill(0x5A);
        EXPECT_EQ(WideEngineCall(d, room, L"abc"), SEC_FMT_ERROR);
        EXPECT_EQ(WideEngineCall(d, room, L"a twenty-char format"), SEC_FMT_ERROR);
        EXPECT_EQ(WideEngineCall(d, room, nullptr), SEC_FMT_ERROR);
        for (size_t i = 0; i < buf.size(); ++i) {
            ASSERT_EQ(buf.data()[i], 0x5A) << "byte " << i;
        }
    }
    EXPECT_EQ(WideEngineCall(nullptr, 8, L"abc"), SEC_FMT_ERROR);
    EXPECT_EQ(WideEngineCall(d, 8, nullptr), SEC_FMT_ERROR);
    EXPECT_EQ(d[0], L'\0');
    EXPECT_EQ(WideEngineCall(d, 8, L"%ls", L"wide"), 4);
    EXPECT_EQ(std::wcscmp(d, L"wide"), 0);
    // The largest room the wide routines accept is the engine's too.
    EXPECT_EQ(WideEngineCall(d, 0x1FFFFFFF, L"ok"), 2);
}

} // namespace
