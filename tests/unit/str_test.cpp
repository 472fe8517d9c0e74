// Bounded string routines, narrow and wide. Buffers are written in a small
// notation: '.' is the terminator, any other letter is itself; destinations
// and sources sit against inaccessible pages so that any access past them
// faults.
#include "guardex.h"
#include "test_support.h"

#include "bounds/cpu_x86_64.h"
#include "bounds/str_impl.h"
#include "bounds/str_vector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using r274test::GuardedBuffer;

// The four values must stay contiguous from 0, because RandomOp casts a random number from 0 to 3
// straight to this type.
enum class Op { Cpy, NCpy, Cat, NCat };

// The switch has no default, so a compiler can warn when an operation is added without a name; the
// final return serves values outside the enumeration.
const char *OpName(Op op)
{
    switch (op) {
    case Op::Cpy: return "cpy";
    case Op::NCpy: return "ncpy";
    case Op::Cat: return "cat";
    case Op::NCat: return "ncat";
    }
    return "?";
}

// Only declared, so a test instantiated for a character type without a specialisation below fails
// to compile.
template <typename Char>
struct Api;

// Gives the typed tests one spelling for the narrow routines; the wide specialisation mirrors it
// member for member. The Plain functions supply the reference results and take no capacity, so
// their caller must provide the room.
template <>
struct Api<char> {
    // Largest capacity or count the narrow routines accept, in characters. One more, 0x80000000,
    // is refused.
    static constexpr size_t kMax = 0x7FFFFFFF;
    // A counted copy of a string onto itself differs by width. Here "abcdef" with count 3 becomes
    // "abc"; the wide routine reports success and leaves all six characters. Count 0 empties the
    // string in both.
    static constexpr bool kSelfCountedCopyTerminates = true;
    // Cpy and Cat have no count parameter, so for them the count is dropped and the tables may
    // hold any number there.
    static int Call(Op op, char *d, size_t n, const char *s, size_t count)
    {
        switch (op) {
        case Op::Cpy: return strcpy_s(d, n, s);
        case Op::NCpy: return strncpy_s(d, n, s, count);
        case Op::Cat: return strcat_s(d, n, s);
        case Op::NCat: return strncat_s(d, n, s, count);
        }
        return -1;
    }
    static char *Tok(char *t, const char *delim, char **ctx) { return strtok_s(t, delim, ctx); }
    static size_t Len(const char *s) { return std::strlen(s); }
    static size_t BoundedLen(const char *s, size_t bound) { return strnlen(s, bound); }
    static void PlainCpy(char *d, const char *s) { std::strcpy(d, s); }
    // strncpy pads; a counted copy that terminates is strncat onto nothing.
    static void PlainNCpy(char *d, const char *s, size_t n) { d[0] = '\0', std::strncat(d, s, n); }
    static void PlainCat(char *d, const char *s) { std::strcat(d, s); }
    static void PlainNCat(char *d, const char *s, size_t n) { std::strncat(d, s, n); }
};

template <>
struct Api<wchar_t> {
    // Counted in characters, not bytes: with a four-byte wchar_t this is 0x7FFFFFFC bytes, just
    // under the narrow limit.
    static constexpr size_t kMax = 0x1FFFFFFF;
    static constexpr bool kSelfCountedCopyTerminates = false;
    static int Call(Op op, wchar_t *d, size_t n, const wchar_t *s, size_t count)
    {
        switch (op) {
        case Op::Cpy: return wcscpy_s(d, n, s);
        case Op::NCpy: return wcsncpy_s(d, n, s, count);
        case Op::Cat: return wcscat_s(d, n, s);
        case Op::NCat: return wcsncat_s(d, n, s, count);
        }
        return -1;
    }
    static wchar_t *Tok(wchar_t *t, const wchar_t *delim, wchar_t **ctx) { return wcstok_s(t, delim, ctx); }
    static size_t Len(const wchar_t *s) { return std::wcslen(s); }
    static size_t BoundedLen(const wchar_t *s, size_t bound) { return wcsnlen(s, bound); }
    static void PlainCpy(wchar_t *d, const wchar_t *s) { std::wcscpy(d, s); }
    // The terminator is written first, so source and destination must be apart here; on a shared
    // start it would empty the source before it is read.
    static void PlainNCpy(wchar_t *d, const wchar_t *s, size_t n) { d[0] = L'\0', std::wcsncat(d, s, n); }
    static void PlainCat(wchar_t *d, const wchar_t *s) { std::wcscat(d, s); }
    static void PlainNCat(wchar_t *d, const wchar_t *s, size_t n) { std::wcsncat(d, s, n); }
};

// Adds no terminator of its own: "abc." gives four characters ending in 0, while "abc" gives three
// unterminated ones. The vector's size is therefore the exact capacity or source extent a case
// means.
template <typename Char>
std::vector<Char> Lit(const char *text)
{
    std::vector<Char> out;
    for (const char *p = text; *p != '\0'; ++p) {
        // Going through unsigned char keeps a byte such as 0xE9 as 0xE9 in a wide character; a
        // signed char would be extended to a negative value instead.
        out.push_back(*p == '.' ? Char(0) : static_cast<Char>(static_cast<unsigned char>(*p)));
    }
    return out;
}

// The reverse of Lit, but lossy: each value from 0x7F up prints as '?', so two different high
// characters look alike. Where exact equality matters, compare the characters as well, as
// RandomCalls does.
template <typename Char>
std::string Show(const Char *p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned long>(p[i]);
        // A negative char becomes a huge unsigned value here, so it takes the '?' branch on
        // targets with signed char, just as it does on unsigned ones.
        out += c == 0 ? '.' : (c < 0x7F ? static_cast<char>(c) : '?');
    }
    return out;
}

template <typename Char>
std::string Show(const std::vector<Char> &v)
{
    return Show(v.data(), v.size());
}

// Characters placed flush against an inaccessible page at their end, or
// (atStart) at their start.
template <typename Char>
class Fenced {
public:
    // Sizes are converted to bytes for the guarded buffer. The content must fill the whole buffer,
    // since any gap between it and the inaccessible page would let a small overrun go unnoticed.
    explicit Fenced(const std::vector<Char> &content, bool atStart = false)
        : buffer_(content.size() * sizeof(Char), atStart), size_(content.size())
    {
        std::memcpy(buffer_.data(), content.data(), content.size() * sizeof(Char));
    }
    Char *get() const { return reinterpret_cast<Char *>(buffer_.data()); }
    // The leading :: is needed because this member hides the free functions of the same name.
    std::string Show() const { return ::Show(get(), size_); }

private:
    GuardedBuffer buffer_;
    size_t size_;
};

// Makes the typed tests appear with the suffix narrow or wide in place of a bare index.
struct NameOfWidth {
    template <typename T>
    static std::string GetName(int)
    {
        return sizeof(T) == 1 ? "narrow" : "wide";
    }
};

// Holds no state; it exists so that each TYPED_TEST body runs once for char and once for wchar_t.
template <typename Char>
class StrRoutines : public ::testing::Test {};
using Widths = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(StrRoutines, Widths, NameOfWidth);

// ---- separate destination and source -------------------------------------

struct SeparateCase {
    // Each row is run for both widths and with the inaccessible page on either side.
    Op op;
    const char *dest; // whole destination; its length is destSize
    const char *src;  // whole source, fenced; without '.' it is unterminated
    size_t count;
    int code;
    const char *after;
};

// What decides is the length of the result with its terminator. Cat of "xyz" to "abcd" needs 4 + 3
// + 1 = 8 and fits capacity 8, while "abcde" needs 9 and fails. For NCpy the shorter of count and
// source length matters: count 10 with "abc" fits in 4, count 4 with "abcdef" needs 5 and does
// not.
const SeparateCase kSeparateCases[] = {
    {Op::Cpy, "QQQQ", "abc.", 0, SEC_OK, "abc."},
    {Op::Cpy, "QQQQQQ", "abc.", 0, SEC_OK, "abc.QQ"},
    {Op::Cpy, "QQQQQQ", ".", 0, SEC_OK, ".QQQQQ"},
    {Op::Cpy, "QQQ", "abc.", 0, SEC_ERR_RANGE_RESET, ".QQ"},
    {Op::Cpy, "QQQQ", "abcd", 0, SEC_ERR_RANGE_RESET, ".QQQ"}, // source read stops at destSize
    {Op::NCpy, "QQQQQQQQQQ", "abcdef.", 3, SEC_OK, "abc.QQQQQQ"},
    {Op::NCpy, "QQQQ", "abcdef.", 3, SEC_OK, "abc."}, // longer source cut at count
    {Op::NCpy, "QQQQ", "abcdef.", 4, SEC_ERR_RANGE_RESET, ".QQQ"},
    {Op::NCpy, "QQQQ", "abcdef.", 10, SEC_ERR_RANGE_RESET, ".QQQ"},
    {Op::NCpy, "QQQQ", "abc.", 10, SEC_OK, "abc."},
    {Op::NCpy, "QQQQ", "abc.", 4, SEC_OK, "abc."},
    {Op::NCpy, "QQQQ", ".", 10, SEC_OK, ".QQQ"},
    {Op::NCpy, "QQQQQQQQQQ", "abcdef.", 0, SEC_OK, ".QQQQQQQQQ"}, // count 0 empties dest
    {Op::NCpy, "QQQQQQ", "abcdef", 3, SEC_OK, "abc.QQ"},           // unterminated, cut by count
    {Op::NCpy, "QQQQQQ", "abc", 3, SEC_OK, "abc.QQ"},              // nothing read past count
    {Op::Cat, "abcd.QQQ", "xyz.", 0, SEC_OK, "abcdxyz."},
    {Op::Cat, ".QQQ", "abc.", 0, SEC_OK, "abc."},
    {Op::Cat, "abcd.QQQ", ".", 0, SEC_OK, "abcd.QQQ"},
    {Op::Cat, "abcde.QQ", "xyz.", 0, SEC_ERR_RANGE_RESET, ".bcde.QQ"},
    {Op::Cat, "ab.QQ", "xyz", 0, SEC_ERR_RANGE_RESET, ".b.QQ"}, // source read bounded by the room
    {Op::Cat, "abcdefgh", "xyz.", 0, SEC_ERR_INVALID_RESET, ".bcdefgh"}, // unterminated dest
    {Op::Cat, "abcdefgh", ".", 0, SEC_ERR_INVALID_RESET, ".bcdefgh"},
    {Op::NCat, "abcd.QQQ", "xyz.", 2, SEC_OK, "abcdxy.Q"},
    {Op::NCat, "abcd.QQQ", "xyz.", 3, SEC_OK, "abcdxyz."},
    {Op::NCat, "abcd.QQQ", "xyz.", 10, SEC_OK, "abcdxyz."},
    {Op::NCat, "abcd.QQ", "xyz.", 2, SEC_OK, "abcdxy."},
    {Op::NCat, "abcd.QQ", "xyz.", 0, SEC_OK, "abcd.QQ"},
    {Op::NCat, "abcd.QQ", "xyz.", 3, SEC_ERR_RANGE_RESET, ".bcd.QQ"},
    {Op::NCat, "abcdefg", "xyz.", 1, SEC_ERR_INVALID_RESET, ".bcdefg"},
    {Op::NCat, "ab.QQQ", "xyz", 2, SEC_OK, "abxy.Q"}, // unterminated, cut by count
    {Op::NCat, "ab.QQQ", "xy", 2, SEC_OK, "abxy.Q"},  // nothing read past count
};

TYPED_TEST(StrRoutines, SeparateBuffers)
{
    using Char = TypeParam;
    for (const SeparateCase &c : kSeparateCases) {
        // The page after the buffers catches accesses beyond the end, the page before catches
        // those ahead of the start; one placement alone would miss the other kind.
        for (const bool atStart : {false, true}) {
            SCOPED_TRACE(std::string(OpName(c.op)) + " dest=" + c.dest + " src=" + c.src +
                         " count=" + std::to_string(c.count) + (atStart ? " fenced before" : " fenced after"));
            // Kept in a variable because its size is also the capacity passed to the call.
            const std::vector<Char> destInit = Lit<Char>(c.dest);
            Fenced<Char> dest(destInit, atStart);
            Fenced<Char> src(Lit<Char>(c.src), atStart);
            EXPECT_EQ(Api<Char>::Call(c.op, dest.get(), destInit.size(), src.get(), c.count), c.code);
            EXPECT_EQ(dest.Show(), c.after);
        }
    }
}

// ---- argument checks and their order --------------------------------------

constexpr size_t kAtMax = ~size_t {0};        // stands for the width's limit
// The limits differ between the widths, so a shared table can't hold the numbers themselves. Both
// markers must stay clear of the ordinary values used in the rows.
constexpr size_t kAboveMax = ~size_t {0} - 1; // stands for the limit + 1

// Turns the two markers into this width's numbers and passes other values through. For kAboveMax
// the result is 0x80000000 for char and 0x20000000 for wchar_t.
template <typename Char>
size_t Resolve(size_t v)
{
    return v == kAtMax ? Api<Char>::kMax : v == kAboveMax ? Api<Char>::kMax + 1 : v;
}

// A row may have several bad arguments at once; the code it expects then shows which check comes
// first.
struct ArgCase {
    Op op;
    bool nullDest;
    size_t destSize;
    bool nullSrc;
    size_t count;
    int code;
    // Null in the rows that pass a null destination, where there is no memory to compare.
    const char *after; // destination "ab.QQQQQ" afterwards
};

// The plain codes go with an untouched destination, since its capacity or pointer is itself bad.
// Once both are accepted, each failure carries a RESET code and the first character becomes 0:
// "ab" turns into ".b". The rows with capacity kAtMax claim far more than the eight real
// characters, so they also require that the routine touches no more than the strings need.
const ArgCase kArgCases[] = {
    // capacity out of range comes first, even before a null destination
    {Op::Cpy, false, 0, false, 3, SEC_ERR_RANGE, "ab.QQQQQ"},
    {Op::NCpy, false, 0, false, 3, SEC_ERR_RANGE, "ab.QQQQQ"},
    {Op::Cat, false, 0, false, 3, SEC_ERR_RANGE, "ab.QQQQQ"},
    {Op::NCat, false, 0, false, 3, SEC_ERR_RANGE, "ab.QQQQQ"},
    {Op::Cpy, false, kAboveMax, false, 3, SEC_ERR_RANGE, "ab.QQQQQ"},
    {Op::NCpy, false, kAboveMax, false, 3, SEC_ERR_RANGE, "ab.QQQQQ"},
    {Op::Cat, false, kAboveMax, false, 3, SEC_ERR_RANGE, "ab.QQQQQ"},
    {Op::NCat, false, kAboveMax, false, 3, SEC_ERR_RANGE, "ab.QQQQQ"},
    {Op::Cpy, true, 0, true, 3, SEC_ERR_RANGE, nullptr},
    {Op::NCat, true, kAboveMax, true, kAboveMax, SEC_ERR_RANGE, nullptr},
    // then a null destination, before a null source
    {Op::Cpy, true, 8, true, 3, SEC_ERR_INVALID, nullptr},
    {Op::NCpy, true, 8, true, 3, SEC_ERR_INVALID, nullptr},
    {Op::Cat, true, 8, true, 3, SEC_ERR_INVALID, nullptr},
    {Op::NCat, true, 8, false, kAboveMax, SEC_ERR_INVALID, nullptr},
    // then a null source, before a count out of range
    {Op::Cpy, false, 8, true, 3, SEC_ERR_INVALID_RESET, ".b.QQQQQ"},
    {Op::NCpy, false, 8, true, kAboveMax, SEC_ERR_INVALID_RESET, ".b.QQQQQ"},
    {Op::Cat, false, 8, true, 3, SEC_ERR_INVALID_RESET, ".b.QQQQQ"},
    {Op::NCat, false, 8, true, kAboveMax, SEC_ERR_INVALID_RESET, ".b.QQQQQ"},
    {Op::NCpy, false, 8, false, kAboveMax, SEC_ERR_RANGE_RESET, ".b.QQQQQ"},
    {Op::NCat, false, 8, false, kAboveMax, SEC_ERR_RANGE_RESET, ".b.QQQQQ"},
    // the limits themselves are accepted
    {Op::Cpy, false, kAtMax, false, 3, SEC_OK, "xyz.QQQQ"},
    {Op::NCpy, false, kAtMax, false, 3, SEC_OK, "xyz.QQQQ"},
    {Op::NCpy, false, 8, false, kAtMax, SEC_OK, "xyz.QQQQ"},
    {Op::Cat, false, kAtMax, false, 3, SEC_OK, "abxyz.QQ"},
    {Op::NCat, false, kAtMax, false, kAtMax, SEC_OK, "abxyz.QQ"},
};

TYPED_TEST(StrRoutines, ArgumentChecksInOrder)
{
    using Char = TypeParam;
    for (const ArgCase &c : kArgCases) {
        const size_t destSize = Resolve<Char>(c.destSize);
        const size_t count = Resolve<Char>(c.count);
        SCOPED_TRACE(std::string(OpName(c.op)) + " destSize=" + std::to_string(destSize) +
                     " count=" + std::to_string(count) + (c.nullDest ? " null dest" : "") +
                     (c.nullSrc ? " null src" : ""));
        // Built afresh for each row, because both a success and a reset change it.
        std::vector<Char> dest = Lit<Char>("ab.QQQQQ");
        const std::vector<Char> src = Lit<Char>("xyz.");
        // The buffers exist even when a null is passed in their place, so a null destination row
        // needs no separate path.
        EXPECT_EQ(Api<Char>::Call(c.op, c.nullDest ? nullptr : dest.data(), destSize,
                                  c.nullSrc ? nullptr : src.data(), count),
                  c.code);
        if (c.after != nullptr) {
            EXPECT_EQ(Show(dest), c.after);
        }
    }
}

// ---- destination and source in one buffer ---------------------------------

struct SharedCase {
    // Offsets and sizes are in characters from the start of the buffer, and the capacity may cover
    // part of the source.
    Op op;
    const char *buffer;
    size_t destOffset;
    size_t destSize;
    size_t srcOffset;
    size_t count;
    int code;
    // The whole buffer is compared, so damage to the source or to anything around the destination
    // shows too.
    const char *after;
    // Null where both widths leave the same content.
    const char *afterWide; // where the wide twin differs
};

// Overlap is judged on the characters read and written, terminators included, not on the claimed
// capacity. Copying "abcde" from 0 to 1 would write 1 to 6 while reading 0 to 5, so it fails and
// only index 1 is reset. A copy or counted copy onto the same address is not an overlap error,
// whereas an append onto itself fails with a range code, or an invalid code if no terminator is
// found.
const SharedCase kSharedCases[] = {
    {Op::Cpy, "abcdef.QQQ", 0, 10, 0, 0, SEC_OK, "abcdef.QQQ", nullptr},
    {Op::Cpy, ".QQ", 0, 3, 0, 0, SEC_OK, ".QQ", nullptr},
    {Op::Cpy, "abcdef.QQQ", 0, 3, 0, 0, SEC_ERR_RANGE_RESET, ".bcdef.QQQ", nullptr},
    {Op::Cpy, "abcde.QQQQQ", 1, 10, 0, 0, SEC_ERR_OVERLAP_RESET, "a.cde.QQQQQ", nullptr},
    {Op::Cpy, "abc.QQQQ", 4, 4, 0, 0, SEC_OK, "abc.abc.", nullptr},          // dest just past the terminator
    {Op::Cpy, "QQQabc.", 0, 4, 3, 0, SEC_ERR_OVERLAP_RESET, ".QQabc.", nullptr}, // source starts at dest's last
    {Op::Cpy, "QQQQabc.", 0, 4, 4, 0, SEC_OK, "abc.abc.", nullptr},
    {Op::NCpy, "abcdef.QQQ", 0, 10, 0, 3, SEC_OK, "abc.ef.QQQ", "abcdef.QQQ"},
    {Op::NCpy, "abcdef.QQQ", 0, 4, 0, 10, SEC_ERR_RANGE_RESET, ".bcdef.QQQ", nullptr},
    {Op::NCpy, "abcdef.QQQQ", 1, 10, 0, 3, SEC_ERR_OVERLAP_RESET, "a.cdef.QQQQ", nullptr},
    {Op::NCpy, "abcdef.Q", 4, 4, 0, 3, SEC_OK, "abcdabc.", nullptr},
    {Op::NCpy, "QQQabc.", 0, 4, 3, 3, SEC_ERR_OVERLAP_RESET, ".QQabc.", nullptr},
    {Op::Cat, "ab.QQQQQ", 0, 8, 0, 0, SEC_ERR_RANGE_RESET, ".b.QQQQQ", nullptr}, // dest equal to src
    {Op::Cat, "abcdefgh", 0, 8, 0, 0, SEC_ERR_INVALID_RESET, ".bcdefgh", nullptr},
    {Op::Cat, "abc.xy.Q", 0, 8, 4, 0, SEC_ERR_OVERLAP_RESET, ".bc.xy.Q", nullptr},
    {Op::Cat, "abcdefgh", 0, 8, 2, 0, SEC_ERR_OVERLAP_RESET, ".bcdefgh", nullptr},
    {Op::Cat, "abcdefghxy.", 0, 8, 8, 0, SEC_ERR_INVALID_RESET, ".bcdefghxy.", nullptr}, // src right after full dest
    {Op::Cat, "xyzab.QQQ", 3, 6, 0, 0, SEC_ERR_OVERLAP_RESET, "xyz.b.QQQ", nullptr}, // src runs into dest
    {Op::Cat, "xy.ab.QQ", 3, 5, 0, 0, SEC_OK, "xy.abxy.", nullptr},
    {Op::NCat, "ab.QQQQQ", 0, 8, 0, 1, SEC_ERR_RANGE_RESET, ".b.QQQQQ", nullptr},
    {Op::NCat, "abc.xy.Q", 0, 8, 4, 1, SEC_ERR_OVERLAP_RESET, ".bc.xy.Q", nullptr},
    {Op::NCat, "abc.xy.QQ", 0, 5, 5, 1, SEC_OK, "abcy.y.QQ", nullptr}, // [dest, dest + 4] ends before src
    {Op::NCat, "abc.xy.QQ", 0, 5, 4, 1, SEC_ERR_OVERLAP_RESET, ".bc.xy.QQ", nullptr},
};

TYPED_TEST(StrRoutines, OneBuffer)
{
    using Char = TypeParam;
    for (const SharedCase &c : kSharedCases) {
        SCOPED_TRACE(std::string(OpName(c.op)) + " buffer=" + c.buffer + " dest+" + std::to_string(c.destOffset) +
                     " size " + std::to_string(c.destSize) + " src+" + std::to_string(c.srcOffset) +
                     " count=" + std::to_string(c.count));
        Fenced<Char> buffer(Lit<Char>(c.buffer));
        Char *base = buffer.get();
        EXPECT_EQ(Api<Char>::Call(c.op, base + c.destOffset, c.destSize, base + c.srcOffset, c.count), c.code);
        // The wide expectation applies only when the row has one; otherwise both widths share the
        // same text.
        EXPECT_EQ(buffer.Show(), sizeof(Char) > 1 && c.afterWide != nullptr ? c.afterWide : c.after);
    }
}

// strcpy_s copies short strings inline, by fixed-size moves when both pointers
// are 8-byte aligned and byte by byte otherwise: every length around the
// threshold against every alignment of either side.
TYPED_TEST(StrRoutines, WholeCopyEveryLengthAndAlignment)
{
    using Char = TypeParam;
    // With char, the eight start offsets give all eight alignments. The furthest index used is 7 +
    // 40 = 47, inside the 64.
    alignas(8) Char source[64];
    for (size_t length = 0; length <= 40; ++length) {
        // The destination ends at a page boundary, so its length sets its alignment: length 7 with
        // pad 0 takes 8 narrow characters and starts aligned, pad 1 takes 9 and starts at 7 modulo
        // 8. The pad is spare capacity as well and must stay untouched.
        for (size_t destPad = 0; destPad < 8; ++destPad) {
            const size_t destSize = length + 1 + destPad;
            Fenced<Char> dest(std::vector<Char>(destSize, Char('Q')));
            for (size_t srcAlign = 0; srcAlign < 8; ++srcAlign) {
                Char *src = source + srcAlign;
                for (size_t i = 0; i < length; ++i) {
                    // Shifting the letters by the source offset makes successive strings differ,
                    // so a character read from the wrong place does not match by chance.
                    src[i] = static_cast<Char>('a' + (i + srcAlign) % 26);
                }
                src[length] = Char(0);
                std::vector<Char> expect(destSize, Char('Q'));
                std::copy(src, src + length + 1, expect.begin());
                // The same destination serves eight rounds; without this refill an earlier result
                // could pass for the present one.
                std::fill(dest.get(), dest.get() + destSize, Char('Q'));
                ASSERT_EQ(Api<Char>::Call(Op::Cpy, dest.get(), destSize, src, 0), SEC_OK)
                    << "length " << length << " destPad " << destPad << " srcAlign " << srcAlign;
                ASSERT_EQ(dest.Show(), Show(expect))
                    << "length " << length << " destPad " << destPad << " srcAlign " << srcAlign;
            }
        }
    }
}

// ---- strcpy_s in vector lanes ----------------------------------------------

// strcpy_s as called, the copy in 16-byte blocks that other targets call
// (str_blocks.h), and on x86-64 each lane width strcpy_s picks from, so that
// the one this processor does not take is tested too.
struct WholeCopy {
    const char *name;
    // Has the signature of strcpy_s, so the public routine and the internal lane versions can be
    // called alike. These tests are narrow only.
    int (*call)(char *, size_t, const char *);
};

std::vector<WholeCopy> WholeCopies()
{
    std::vector<WholeCopy> out {{"strcpy_s", &strcpy_s}, {"blocks", &gdx::Copy<char, gdx::BlockSteps>}};
#if defined(__x86_64__)
    out.push_back({"sse2", &gdx::CopyWholeSse2});
    if (gdx::HasAvx2()) {
        out.push_back({"avx2", &gdx::CopyWholeAvx2});
    }
#endif
    return out;
}

// Every length through the short copy, each block size of the copy and the
// lanes' reach, then a few well past it.
std::vector<size_t> LaneLengths()
{
    std::vector<size_t> out;
    for (size_t n = 0; n <= 300; ++n) {
        out.push_back(n);
    }
    // The values around 384 and 512 include both neighbours, so a step that is off by one at
    // either boundary shows.
    for (size_t n : {383, 384, 385, 511, 512, 513, 1000, 4095, 4096, 5000}) {
        out.push_back(n);
    }
    return out;
}

// No 0 among them, and the upper half too: plain char is signed on one
// target and unsigned on the other.
std::vector<char> LaneText(size_t length)
{
    // One element longer than the text, so the last one stays 0 as the terminator. Callers that
    // want an unterminated source remove it.
    std::vector<char> out(length + 1, '\0');
    for (size_t i = 0; i < length; ++i) {
        // Every seventh position, starting at 3, gets a value from 0x80 to 0xFF: index 3 gives
        // 0x83 and index 10 gives 0x8A. The others are letters, so no terminator appears early.
        out[i] = static_cast<char>(i % 7 == 3 ? 0x80 + i % 0x80 : 'a' + i % 26);
    }
    return out;
}

// What the destination holds afterwards: the string on success, else only
// its first character reset.
std::string ExpectedDest(const std::vector<char> &text, size_t destChars, int code)
{
    // On success the text, terminator included, must fit in destChars. On failure the text is not
    // looked at, so it may be longer than the destination.
    std::vector<char> expect(destChars, 'Q');
    if (code == SEC_OK) {
        std::copy(text.begin(), text.end(), expect.begin());
    } else {
        expect[0] = '\0';
    }
    // Returned in the notation of Show, to be compared with what Fenced::Show gives.
    return Show(expect);
}

// The terminator is the last byte before an inaccessible page, so a scan
// that reads a vector past the one holding it faults; the source's alignment
// runs through every value as the length grows. The destination is only as
// large as the copy (plus a pad that must stay as it was), whatever capacity
// is claimed, so any byte written past the terminator faults or shows.
TEST(StrLanes, SourceEndsAgainstAnInaccessiblePage)
{
    for (const WholeCopy &copy : WholeCopies()) {
        for (const size_t length : LaneLengths()) {
            const std::vector<char> text = LaneText(length);
            Fenced<char> src(text);
            // The destination also ends at an inaccessible page, so each pad moves its start to
            // another alignment.
            for (const size_t pad : {0, 1, 7, 13, 31}) {
                Fenced<char> dest(std::vector<char>(length + 1 + pad, 'Q'));
                // The first value is one too small, the second fits exactly, and the rest claim
                // more than is really there. For length 16, 16 must fail and 17 succeed.
                for (const size_t destSize : {length, length + 1, length + 2, length + 33, 4 * length + 300,
                                              size_t {0x7FFFFFFF}}) {
                    // Length 0 produces a capacity of 0, which is refused with a plain range code
                    // and no reset, unlike the failure this test expects.
                    if (destSize == 0) {
                        continue;
                    }
                    const std::string what = std::string(copy.name) + " length " + std::to_string(length) +
                                             " pad " + std::to_string(pad) + " destSize " + std::to_string(destSize);
                    std::fill(dest.get(), dest.get() + length + 1 + pad, 'Q');
                    // A string needs length + 1 characters, so a capacity equal to its length
                    // already fails.
                    const int code = destSize > length ? SEC_OK : SEC_ERR_RANGE_RESET;
                    ASSERT_EQ(copy.call(dest.get(), destSize, src.get()), code) << what;
                    // The comparison covers the pad too, so a write that stays short of the page
                    // is still noticed.
                    ASSERT_EQ(dest.Show(), ExpectedDest(text, length + 1 + pad, code)) << what;
                }
            }
        }
    }
}

// The source starts at every offset from the start of its page, with an
// inaccessible page before it: the lanes read from the aligned vector that
// holds the first character, never from the page before.
TEST(StrLanes, SourceStartsNearAnInaccessiblePage)
{
    const std::vector<size_t> lengths = LaneLengths();
    const size_t longest = *std::max_element(lengths.begin(), lengths.end());
    // Leaves room for the largest offset, 63, plus the longest string and its terminator. The true
    // argument puts the inaccessible page in front.
    GuardedBuffer page(64 + longest + 1, true);
    for (const WholeCopy &copy : WholeCopies()) {
        for (const size_t length : lengths) {
            const std::vector<char> text = LaneText(length);
            Fenced<char> dest(std::vector<char>(length + 1, 'Q'));
            // 64 offsets pass twice through each position in a 32-byte vector and four times
            // through each in a 16-byte one.
            for (size_t offset = 0; offset < 64; ++offset) {
                const std::string what =
                    std::string(copy.name) + " length " + std::to_string(length) + " offset " + std::to_string(offset);
                char *src = page.chars() + offset;
                // Earlier, longer strings leave their remains behind the new terminator, so a copy
                // that runs on past it picks up visible characters.
                std::copy(text.begin(), text.end(), src);
                std::fill(dest.get(), dest.get() + length + 1, 'Q');
                // The capacity is exact, with no spare character for the copy to spill into.
                ASSERT_EQ(copy.call(dest.get(), length + 1, src), SEC_OK) << what;
                ASSERT_EQ(dest.Show(), ExpectedDest(text, length + 1, SEC_OK)) << what;
            }
        }
    }
}

// An unterminated source of exactly destSize characters against an
// inaccessible page: the scan stops at destSize, whichever of its steps
// (first vector, bounded loop, the vectors up to the reach, the platform's
// strnlen beyond it) reaches that far.
TEST(StrLanes, DestSizeBoundsTheScan)
{
    for (const WholeCopy &copy : WholeCopies()) {
        for (const size_t destSize : LaneLengths()) {
            // A capacity of 0 is rejected before any scan, so it says nothing about where a scan
            // stops.
            if (destSize == 0) {
                continue;
            }
            std::vector<char> text = LaneText(destSize);
            // From here on nothing but the capacity can end the scan, and the character after the
            // last one lies on the inaccessible page.
            text.pop_back(); // no terminator
            Fenced<char> src(text);
            // The three offsets give bounds of destSize, about half of it, and 1, each from a
            // different start but ending at the same page. For 100 the bounds are 100, 50 and 1.
            for (const size_t offset : {size_t {0}, destSize / 2, destSize - 1}) {
                // Only the tail of the source from offset on, with a capacity to match.
                const size_t bound = destSize - offset;
                Fenced<char> dest(std::vector<char>(bound, 'Q'));
                const std::string what = std::string(copy.name) + " destSize " + std::to_string(bound);
                // With no terminator among the first bound characters the string cannot fit, so
                // the answer is a range failure and not a fault.
                ASSERT_EQ(copy.call(dest.get(), bound, src.get() + offset), SEC_ERR_RANGE_RESET) << what;
                ASSERT_EQ(dest.Show(), ExpectedDest(text, bound, SEC_ERR_RANGE_RESET)) << what;
            }
        }
    }
}

// Sources in heap blocks of exactly their size at every offset of a vector:
// the whole-vector reads around a block's ends must not be taken for faults
// by the memory checkers the tests run under.
TEST(StrLanes, HeapSourcesOfExactSize)
{
    for (const WholeCopy &copy : WholeCopies()) {
        // memcheck knows the C library's own scans, not the blocks': it takes
        // their reads past a heap block for uses of undefined bytes.
        if (std::string(copy.name) == "blocks" && std::getenv("R274_UNDER_VALGRIND") != nullptr) {
            continue;
        }
        for (const size_t length : LaneLengths()) {
            if (length > 600) {
                continue;
            }
            const std::vector<char> text = LaneText(length);
            std::vector<char> dest(length + 1, 'Q');
            for (size_t offset = 0; offset < 32; ++offset) {
                const std::string what =
                    std::string(copy.name) + " length " + std::to_string(length) + " offset " + std::to_string(offset);
                const std::unique_ptr<char[]> block(new char[offset + length + 1]);
                std::fill(block.get(), block.get() + offset, 'x');
                std::copy(text.begin(), text.end(), block.get() + offset);
                std::fill(dest.begin(), dest.end(), 'Q');
                ASSERT_EQ(copy.call(dest.data(), dest.size(), block.get() + offset), SEC_OK) << what;
                ASSERT_EQ(Show(dest), ExpectedDest(text, length + 1, SEC_OK)) << what;
            }
        }
    }
}

// Long strings and destinations in one buffer: a copy whose source and
// destination ranges, terminators included, share a byte fails and resets
// only the destination's first character.
TEST(StrLanes, OverlapOfLongStrings)
{
    // Enough for the extremes: with length 700 the destination starts between 48 and 1452, and its
    // claimed capacity ends at 2157 at the latest.
    constexpr size_t kRegion = 2400;
    Fenced<char> region(std::vector<char>(kRegion, 'Q'));
    char *base = region.get();
    for (const WholeCopy &copy : WholeCopies()) {
        for (const size_t length : {33, 40, 64, 100, 128, 200, 224, 225, 255, 256, 257, 300, 700}) {
            const std::vector<char> text = LaneText(length);
            const auto span = static_cast<ptrdiff_t>(length);
            // The distances lie on both sides of contact in each direction. For length 33, a
            // distance of 33 puts the destination on the source's terminator and must fail, while
            // 34 places it just behind and must succeed.
            for (const ptrdiff_t apart : {-span - 2, -span - 1, -span, -span / 2, ptrdiff_t {-1}, ptrdiff_t {1},
                                          span / 2, span, span + 1, span + 2}) {
                const size_t srcOff = 750;
                const size_t destOff = static_cast<size_t>(static_cast<ptrdiff_t>(srcOff) + apart);
                // Four more than needed, so at a distance of -length - 1 the claimed capacity
                // reaches into the source while the written characters do not. That copy must
                // succeed.
                const size_t destSize = length + 5;
                std::fill(base, base + kRegion, 'Q');
                std::copy(text.begin(), text.end(), base + srcOff);
                // Taken after the source is in place, so the expected region starts with the
                // source and the filler around it.
                std::vector<char> expect(base, base + kRegion);
                // Both ranges include their terminator, hence the comparisons with <= rather than
                // <.
                const bool meets = destOff <= srcOff + length && srcOff <= destOff + length;
                const int code = meets ? SEC_ERR_OVERLAP_RESET : SEC_OK;
                if (meets) {
                    expect[destOff] = '\0';
                } else {
                    std::copy(text.begin(), text.end(), expect.begin() + static_cast<ptrdiff_t>(destOff));
                }
                const std::string what =
                    std::string(copy.name) + " length " + std::to_string(length) + " apart " + std::to_string(apart);
                ASSERT_EQ(copy.call(base + destOff, destSize, base + srcOff), code) << what;
                ASSERT_EQ(region.Show(), Show(expect)) << what;
            }
        }
    }
}

// ---- tokeniser -------------------------------------------------------------

TYPED_TEST(StrRoutines, TokenizerWalksTokensAndCutsDelimiters)
{
    using Char = TypeParam;
    // The '.' ends the text and the delimiter list, so the delimiters are a space and a comma. The
    // token letters stand at 2 and 4, the terminator at 6.
    Fenced<Char> text(Lit<Char>("  a,b ."));
    const std::vector<Char> delims = Lit<Char>(" ,.");
    Char *context = nullptr;
    Char *end = text.get() + 6;

    // Skips the two leading spaces, cuts the token by writing 0 over the comma at 3, and leaves
    // the context just behind it at 4.
    Char *t = Api<Char>::Tok(text.get(), delims.data(), &context);
    ASSERT_EQ(t, text.get() + 2);
    EXPECT_EQ(context, text.get() + 4);
    EXPECT_EQ(text.Show(), "  a.b .");

    // A null text continues from the context. The space at 5 is overwritten, which puts the
    // context on the original terminator.
    t = Api<Char>::Tok(nullptr, delims.data(), &context);
    ASSERT_EQ(t, text.get() + 4);
    EXPECT_EQ(context, end);
    EXPECT_EQ(text.Show(), "  a.b..");

    // At the end the context stays on the terminator, so further calls keep giving null and do not
    // read beyond the text.
    EXPECT_EQ(Api<Char>::Tok(nullptr, delims.data(), &context), nullptr);
    EXPECT_EQ(context, end);
    EXPECT_EQ(Api<Char>::Tok(nullptr, delims.data(), &context), nullptr);
}

TYPED_TEST(StrRoutines, TokenizerEdges)
{
    using Char = TypeParam;
    const std::vector<Char> delims = Lit<Char>(" ,.");
    // Only a terminator, that is, an empty set of delimiters.
    const std::vector<Char> none = Lit<Char>(".");

    {
        SCOPED_TRACE("delimiters only");
        Fenced<Char> text(Lit<Char>(", ,."));
        Char *context = nullptr;
        EXPECT_EQ(Api<Char>::Tok(text.get(), delims.data(), &context), nullptr);
        // Skipping the three delimiters ends at the terminator. The context is still set there
        // although no token was found, and the text is unchanged.
        EXPECT_EQ(context, text.get() + 3);
        EXPECT_EQ(text.Show(), ", ,.");
    }
    {
        SCOPED_TRACE("no delimiters: the whole string is one token");
        Fenced<Char> text(Lit<Char>("a b."));
        Char *context = nullptr;
        EXPECT_EQ(Api<Char>::Tok(text.get(), none.data(), &context), text.get());
        // With nothing to cut, the context comes to rest on the existing terminator instead of one
        // past it.
        EXPECT_EQ(context, text.get() + 3);
        EXPECT_EQ(text.Show(), "a b.");
    }
    {
        SCOPED_TRACE("characters above 0x7F are ordinary characters and delimiters");
        // The literal is split before b because b is a hexadecimal digit and would otherwise
        // become part of the \xFF escape.
        std::vector<Char> raw = Lit<Char>("a\xE9\xFF" "b.");
        std::vector<Char> high = Lit<Char>("\xE9.");
        Char *context = nullptr;
        EXPECT_EQ(Api<Char>::Tok(raw.data(), high.data(), &context), raw.data());
        EXPECT_EQ(raw[1], Char(0));
        EXPECT_EQ(context, raw.data() + 2);
        // 0xFF is not in the delimiter list, so the second token is 0xFF followed by b, two
        // characters long.
        EXPECT_EQ(Api<Char>::Tok(nullptr, high.data(), &context), raw.data() + 2);
        EXPECT_EQ(Api<Char>::Len(raw.data() + 2), 2u);
    }
    {
        SCOPED_TRACE("null arguments change nothing");
        std::vector<Char> text = Lit<Char>("a,b.");
        // The address of a real variable, so that both a write to the context and a reset of it to
        // null can be told from leaving it alone.
        Char sentinel = Char(0);
        Char *context = &sentinel;
        EXPECT_EQ(Api<Char>::Tok(text.data(), nullptr, &context), nullptr);
        EXPECT_EQ(context, &sentinel);
        EXPECT_EQ(Api<Char>::Tok(text.data(), delims.data(), nullptr), nullptr);
        EXPECT_EQ(Show(text), "a,b.");
        // Neither a text nor a saved position is given, so there is nothing to continue from.
        context = nullptr;
        EXPECT_EQ(Api<Char>::Tok(nullptr, delims.data(), &context), nullptr);
        EXPECT_EQ(context, nullptr);
    }
    {
        // The calls alternate between two texts; a tokeniser with one hidden position, as in
        // strtok, would continue in the wrong one.
        SCOPED_TRACE("separate contexts do not interfere");
        std::vector<Char> one = Lit<Char>("a,b.");
        std::vector<Char> two = Lit<Char>("x y.");
        Char *c1 = nullptr;
        Char *c2 = nullptr;
        EXPECT_EQ(Api<Char>::Tok(one.data(), delims.data(), &c1), one.data());
        EXPECT_EQ(Api<Char>::Tok(two.data(), delims.data(), &c2), two.data());
        EXPECT_EQ(Api<Char>::Tok(nullptr, delims.data(), &c1), one.data() + 2);
        EXPECT_EQ(Api<Char>::Tok(nullptr, delims.data(), &c2), two.data() + 2);
    }
}

// ---- classifiers -----------------------------------------------------------

struct ClassifyCase {
    // Chooses strncpy_error when true and strcpy_error when false; the latter takes no count.
    bool counted;
    bool nullDest;
    size_t destSize;
    const char *src; // nullptr: null source
    size_t count;
    int code;
    const char *after;
};

// On success the destination keeps its old characters, with one exception: a count of 0 makes
// strncpy_error empty it and return SEC_OK. The codes come in the same order as for the copies, so
// a null source is reported ahead of a count of 0x80000000.
const ClassifyCase kClassifyCases[] = {
    {false, false, 4, "abc.", 0, SEC_OK, "QQQQQ"}, // a valid call: classified, never copied
    {false, false, 5, ".", 0, SEC_OK, "QQQQQ"},
    {false, false, 3, "abc.", 0, SEC_ERR_RANGE_RESET, ".QQQQ"},
    {false, false, 0, "abc.", 0, SEC_ERR_RANGE, "QQQQQ"},
    {false, false, 0x80000000, "abc.", 0, SEC_ERR_RANGE, "QQQQQ"},
    {false, true, 5, "abc.", 0, SEC_ERR_INVALID, nullptr},
    {false, false, 5, nullptr, 0, SEC_ERR_INVALID_RESET, ".QQQQ"},
    {true, false, 4, "abcdef.", 3, SEC_OK, "QQQQQ"},
    {true, false, 4, "abcdef.", 10, SEC_ERR_RANGE_RESET, ".QQQQ"},
    {true, false, 4, "abcdef.", 4, SEC_ERR_RANGE_RESET, ".QQQQ"},
    {true, false, 4, ".", 10, SEC_OK, "QQQQQ"},
    {true, false, 4, "abcdef.", 0, SEC_OK, ".QQQQ"},
    {true, false, 4, "abcdef.", 0x80000000, SEC_ERR_RANGE_RESET, ".QQQQ"},
    {true, false, 4, nullptr, 0x80000000, SEC_ERR_INVALID_RESET, ".QQQQ"},
    {true, true, 4, nullptr, 3, SEC_ERR_INVALID, nullptr},
    {true, false, 0, "abc.", 3, SEC_ERR_RANGE, "QQQQQ"},
};

TEST(StrClassifiers, SortLikeTheCopies)
{
    for (const ClassifyCase &c : kClassifyCases) {
        SCOPED_TRACE(std::string(c.counted ? "strncpy_error" : "strcpy_error") + " destSize=" +
                     std::to_string(c.destSize) + " src=" + (c.src ? c.src : "null") +
                     " count=" + std::to_string(c.count));
        std::vector<char> dest = Lit<char>("QQQQQ");
        std::vector<char> src = Lit<char>(c.src != nullptr ? c.src : ".");
        char *d = c.nullDest ? nullptr : dest.data();
        const char *s = c.src != nullptr ? src.data() : nullptr;
        const int code = c.counted ? strncpy_error(d, c.destSize, s, c.count) : strcpy_error(d, c.destSize, s);
        EXPECT_EQ(code, c.code);
        if (c.after != nullptr) {
            EXPECT_EQ(Show(dest), c.after);
        }
        // The routine being classified agrees on every failure without overlap.
        if (c.code != SEC_OK) {
            // A fresh destination, since the classifier may already have reset the first one.
            // Successful rows are left out because the copy itself would then write the string.
            std::vector<char> again = Lit<char>("QQQQQ");
            char *d2 = c.nullDest ? nullptr : again.data();
            EXPECT_EQ(c.counted ? strncpy_s(d2, c.destSize, s, c.count) : strcpy_s(d2, c.destSize, s), c.code);
        }
    }
}

TEST(StrClassifiers, IgnoreOverlap)
{
    std::vector<char> p = Lit<char>("abcde.QQQQQ");
    // The same arguments given to strcpy_s end in an overlap failure, as kSharedCases shows; the
    // classifiers look only at pointers, sizes and lengths.
    EXPECT_EQ(strcpy_error(p.data() + 1, 10, p.data()), SEC_OK);
    EXPECT_EQ(strncpy_error(p.data() + 1, 10, p.data(), 3), SEC_OK);
    EXPECT_EQ(Show(p), "abcde.QQQQQ");
}

// ---- the narrow steps in 16-byte blocks ------------------------------------

// The copies and appends of targets without vector lanes of their own (the
// exported ones on AArch64), called here on every target beside the same
// routines on the platform's strnlen and memcpy, which the cases above pin.
template <typename Ops>
int CallNarrow(Op op, char *d, size_t n, const char *s, size_t count)
{
    switch (op) {
    case Op::Cpy: return gdx::Copy<char, Ops>(d, n, s);
    case Op::NCpy: return gdx::CopyN<char, Ops>(d, n, s, count);
    case Op::Cat: return gdx::Append<char, false, Ops>(d, n, s, 0);
    case Op::NCat: return gdx::Append<char, true, Ops>(d, n, s, count);
    }
    return -1;
}

// Sources and destinations flush against inaccessible pages, so that a scan
// reading a block past the one that holds the terminator or the bound, or a
// copy writing past what it may, faults.
class BlockCases {
public:
    // Every length through the first blocks and each copy size, then a few
    // around the inline copy's limit and past it.
    static std::vector<size_t> Lengths()
    {
        std::vector<size_t> out;
        for (size_t n = 0; n <= 70; ++n) {
            out.push_back(n);
        }
        for (size_t n : {95, 96, 97, 127, 128, 129, 200, 255, 256, 257, 300, 513}) {
            out.push_back(n);
        }
        return out;
    }

    // A call of `op` with the source at src and a destination of destSize
    // characters (the first `prefix` of them a string, or destSize letters
    // without a terminator when prefix is destSize) flush against a page:
    // the block steps must give the platform steps' code and destination.
    void Compare(Op op, const char *src, size_t destSize, size_t prefix, size_t count, const std::string &where)
    {
        GuardedBuffer &fence = Fence(destSize);
        char *dest = fence.chars();
        const auto fill = [&] {
            for (size_t i = 0; i < destSize; ++i) {
                dest[i] = static_cast<char>(i < prefix ? 'A' + i % 26 : 'Q');
            }
            if (prefix < destSize) {
                dest[prefix] = '\0';
            }
        };
        const std::string what = std::string(OpName(op)) + " " + where + " destSize " + std::to_string(destSize) +
                                 " prefix " + std::to_string(prefix) + " count " + std::to_string(count);
        fill();
        const int expectCode = CallNarrow<gdx::Width<char>>(op, dest, destSize, src, count);
        const std::string expect = Show(dest, destSize);
        fill();
        ASSERT_EQ(CallNarrow<gdx::BlockSteps>(op, dest, destSize, src, count), expectCode) << what;
        ASSERT_EQ(Show(dest, destSize), expect) << what;
    }

    // The calls whose scans stay within `length` characters of src (all of
    // them when the source is terminated there), over room for the source
    // and counts on both sides of the length, onto destinations with and
    // without a string in them.
    void AllOps(const char *src, size_t length, bool terminated, const std::string &where)
    {
        const auto within = [&](size_t bound) { return terminated || bound <= length; };
        for (const size_t room : {length, length + 1, length + 2, length + 19}) {
            if (room == 0) {
                continue;
            }
            if (within(room)) {
                Compare(Op::Cpy, src, room, 0, 0, where);
            }
            for (const size_t count : {length - 1, length, length + 1, size_t {0x7FFFFFFF}}) {
                if (count != SIZE_MAX && within(std::min(count, room))) {
                    Compare(Op::NCpy, src, room, 0, count, where);
                }
            }
            for (const size_t prefix : {0, 5, 16, 23}) {
                if (within(room)) {
                    Compare(Op::Cat, src, prefix + room, prefix, 0, where);
                }
                for (const size_t count : {length - 1, length, length + 1}) {
                    if (count != SIZE_MAX && within(count)) {
                        Compare(Op::NCat, src, prefix + room, prefix, count, where);
                    }
                }
            }
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        // Destinations without a terminator: their scan stops at the capacity.
        for (const size_t capacity : {1, 5, 16, 23}) {
            Compare(Op::Cat, src, capacity, capacity, 0, where);
            Compare(Op::NCat, src, capacity, capacity, length, where);
        }
    }

private:
    GuardedBuffer &Fence(size_t chars)
    {
        auto &slot = fences_[chars];
        if (!slot) {
            slot = std::make_unique<GuardedBuffer>(chars);
        }
        return *slot;
    }

    std::map<size_t, std::unique_ptr<GuardedBuffer>> fences_;
};

// The source's terminator is the last byte before an inaccessible page, its
// start running through every alignment as the length grows; and the same
// letters without the terminator, so that the bound alone stops the scan.
TEST(StrBlocks, SourceEndsAgainstAnInaccessiblePage)
{
    BlockCases cases;
    for (const size_t length : BlockCases::Lengths()) {
        const std::vector<char> text = LaneText(length);
        Fenced<char> terminated(text);
        cases.AllOps(terminated.get(), length, true, "length " + std::to_string(length) + " terminated");
        if (length == 0) {
            continue;
        }
        Fenced<char> bare(std::vector<char>(text.begin(), text.end() - 1));
        cases.AllOps(bare.get(), length, false, "length " + std::to_string(length) + " unterminated");
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// The source starts at each offset of two blocks from an inaccessible page
// before it: the first block read is the one that holds the first character.
TEST(StrBlocks, SourceStartsNearAnInaccessiblePage)
{
    BlockCases cases;
    GuardedBuffer page(32 + 600, true);
    for (const size_t length : {size_t {0}, size_t {1}, size_t {7}, size_t {15}, size_t {16}, size_t {17},
                                size_t {31}, size_t {33}, size_t {64}, size_t {200}, size_t {300}}) {
        const std::vector<char> text = LaneText(length);
        for (size_t offset = 0; offset < 32; ++offset) {
            char *src = page.chars() + offset;
            std::copy(text.begin(), text.end(), src);
            cases.AllOps(src, length, true, "length " + std::to_string(length) + " offset " + std::to_string(offset));
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// ---- property: random calls against fenced destinations --------------------

// For random capacities, counts, strings, alignments and overlaps: nothing
// outside [dest, dest + destSize) changes, a success leaves what the plain C
// routine produces from the same inputs, and a failure leaves only the first
// character reset (or nothing, for 22 and 34).
template <typename Char>
class RandomCalls {
public:
    // A given seed yields the same sequence of calls on each run, so a failure can be reproduced.
    explicit RandomCalls(uint64_t seed) : rng_(seed), page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {}

    // One random call with the source in a local array. It returns void because the ASSERT macros
    // leave the function with a plain return.
    void SeparateBuffers()
    {
        const Op op = RandomOp();
        const size_t destSize = 1 + Below(40);
        const bool atStart = Below(2) == 0;
        GuardedBuffer &fence = Fence(destSize * sizeof(Char), atStart);
        Char *dest = reinterpret_cast<Char *>(fence.data());
        // Bytes on the side that is not against the inaccessible page.
        const size_t slack = std::min<size_t>(64, RoundUp(destSize * sizeof(Char)) - destSize * sizeof(Char));
        // With the page in front, the spare bytes follow the destination; otherwise they precede
        // it. A 40-byte destination on a 4096-byte page has 4056 spare bytes, of which the nearest
        // 64 are watched.
        unsigned char *slackStart = atStart ? fence.data() + destSize * sizeof(Char) : fence.data() - slack;
        std::memset(slackStart, 0xA5, slack);

        FillRandom(dest, destSize);
        // Seven in eight appends get a terminator at a random place. The rest stay unterminated,
        // which must give an invalid code; plain copies do not depend on the old content.
        if ((op == Op::Cat || op == Op::NCat) && Below(8) != 0) {
            dest[Below(destSize)] = Char(0);
        }
        // Large enough for the extremes: 15 ahead of the source, 49 characters and the terminator
        // make 65.
        alignas(8) Char arena[96];
        Char *src = arena + Below(16);
        const size_t srcLen = Below(50);
        FillRandom(src, srcLen);
        src[srcLen] = Char(0);
        const size_t count = RandomCount();

        const std::vector<Char> before(dest, dest + destSize);
        const int code = Api<Char>::Call(op, dest, destSize, src, count);
        const std::string what = Describe(op, destSize, count, srcLen, dest, src, atStart);

        for (size_t i = 0; i < slack; ++i) {
            ASSERT_EQ(slackStart[i], 0xA5) << what << ": written outside the destination";
        }
        // Equals destSize when no terminator was found, which is how ExpectedCode recognises an
        // unterminated destination.
        const size_t destLen = Api<Char>::BoundedLen(before.data(), destSize);
        const int expectCode = ExpectedCode(op, destSize, count, destLen, srcLen);
        ASSERT_EQ(code, expectCode) << what;

        std::vector<Char> expect(before);
        if (code == SEC_OK) {
            expect = PlainResult(op, before, src, count);
        } else {
            expect[0] = Char(0);
        }
        ASSERT_EQ(Show(dest, destSize), Show(expect)) << what;
        // Show prints many values as '?', so the comparison above gives a readable message and
        // this one settles exact equality.
        ASSERT_TRUE(std::equal(expect.begin(), expect.end(), dest)) << what;
    }

    void OneBuffer()
    {
        constexpr size_t kRegion = 64;
        const Op op = RandomOp();
        const size_t destSize = 1 + Below(40);
        const bool atStart = Below(2) == 0;
        GuardedBuffer &fence = Fence(kRegion * sizeof(Char), atStart);
        Char *region = reinterpret_cast<Char *>(fence.data());
        // Puts the destination itself, not just the region, against the inaccessible page, at the
        // region's start or its end.
        const size_t destOff = atStart ? 0 : kRegion - destSize;
        size_t srcOff = destOff;
        if (Below(4) != 0) { // else the source is the destination itself
            const size_t ahead = Below(destSize + 26); // from 20 before dest to 6 past its end
            // For a destination at 24 and ahead 10, the source starts at 14. When the subtraction
            // would go below 0 a start from 0 to 3 is used, and the last character of the region
            // is the upper bound.
            srcOff = destOff + ahead < 20 ? Below(4) : std::min(kRegion - 1, destOff + ahead - 20);
        }

        FillRandom(region, kRegion);
        if ((op == Op::Cat || op == Op::NCat) && Below(8) != 0) {
            region[destOff + Below(destSize)] = Char(0);
        }
        // Usually ends the source within 30 characters. It may fall inside the destination, which
        // then shortens the old string there as well.
        region[std::min(kRegion - 1, srcOff + Below(30))] = Char(0);
        // Guarantees that each source ends inside the region, so measuring it below cannot run off
        // the end.
        region[kRegion - 1] = Char(0);
        const size_t count = RandomCount();

        const std::vector<Char> before(region, region + kRegion);
        Char *dest = region + destOff;
        const Char *src = region + srcOff;
        const int code = Api<Char>::Call(op, dest, destSize, src, count);
        // Measured on the snapshot, because the call may have overwritten part of the source by
        // now.
        const size_t srcLen = Api<Char>::Len(before.data() + srcOff);
        const std::string what = Describe(op, destSize, count, srcLen, dest, src, atStart) + " dest+" +
                                 std::to_string(destOff) + " src+" + std::to_string(srcOff);

        const size_t destLen = Api<Char>::BoundedLen(before.data() + destOff, destSize);
        int expectCode = ExpectedCode(op, destSize, count, destLen, srcLen);
        // For the copies, overlap is considered only when the call would otherwise succeed, so a
        // range failure keeps its code. For the appends, overlap can take precedence over a range
        // or invalid code, so they are always passed on.
        if (expectCode == SEC_OK || op == Op::Cat || op == Op::NCat) {
            expectCode = OverlapCode(op, destOff, destSize, srcOff, count, destLen, srcLen, expectCode);
        }
        ASSERT_EQ(code, expectCode) << what;

        std::vector<Char> expect(before);
        if (code == SEC_OK) {
            // count 0 empties even the wide self-copy
            const bool untouched =
                op == Op::NCpy && destOff == srcOff && count != 0 && !Api<Char>::kSelfCountedCopyTerminates;
            if (!untouched) {
                // Both inputs come from the snapshot, since the call may have changed the region:
                // a narrow counted self-copy puts a terminator inside its own source.
                const std::vector<Char> destBefore(before.begin() + destOff, before.begin() + destOff + destSize);
                const std::vector<Char> srcCopy(before.begin() + srcOff, before.begin() + srcOff + srcLen + 1);
                const std::vector<Char> result = PlainResult(op, destBefore, srcCopy.data(), count);
                // Covers the full capacity. The part behind the new terminator comes from the old
                // destination, so it must be unchanged.
                std::copy(result.begin(), result.end(), expect.begin() + destOff);
            }
        } else {
            expect[destOff] = Char(0);
        }
        ASSERT_EQ(Show(region, kRegion), Show(expect)) << what;
        ASSERT_TRUE(std::equal(expect.begin(), expect.end(), region)) << what;
    }

private:
    // The code a call with a source apart from the destination must give.
    static int ExpectedCode(Op op, size_t destSize, size_t count, size_t destLen, size_t srcLen)
    {
        const bool countTooBig = count > Api<Char>::kMax;
        switch (op) {
        case Op::Cpy: return srcLen < destSize ? SEC_OK : SEC_ERR_RANGE_RESET;
        case Op::NCpy:
            if (countTooBig) {
                return SEC_ERR_RANGE_RESET;
            }
            // Fails only when both the count and the source reach the capacity. For capacity 4,
            // count 10 with a source of 3 fits, and so does count 3 with a source of 10.
            return count >= destSize && srcLen >= destSize ? SEC_ERR_RANGE_RESET : SEC_OK;
        case Op::Cat:
            if (destLen == destSize) {
                return SEC_ERR_INVALID_RESET;
            }
            return destLen + srcLen >= destSize ? SEC_ERR_RANGE_RESET : SEC_OK;
        case Op::NCat:
            // An excessive count is reported ahead of an unterminated destination, so this test
            // must come first.
            if (countTooBig) {
                return SEC_ERR_RANGE_RESET;
            }
            if (destLen == destSize) {
                return SEC_ERR_INVALID_RESET;
            }
            // For capacity 7 and an old length of 4, count 2 ends at 6 and leaves room for the
            // terminator; count 3 with a source of 3 ends at 7 and does not.
            return destLen + std::min(srcLen, count) >= destSize ? SEC_ERR_RANGE_RESET : SEC_OK;
        }
        return -1;
    }

    // Where source and destination share one buffer: a copy whose source
    // meets the characters it would produce fails instead.
    static int OverlapCode(Op op, size_t destOff, size_t destSize, size_t srcOff, size_t count, size_t destLen,
                           size_t srcLen, int apartCode)
    {
        // Lengths exclude the terminator while the ranges include it: starts 0 and 3 with length 3
        // meet at index 3, starts 0 and 4 do not.
        const auto meets = [](size_t a, size_t aLen, size_t b, size_t bLen) { return a <= b + bLen && b <= a + aLen; };
        switch (op) {
        case Op::Cpy: return destOff != srcOff && meets(destOff, srcLen, srcOff, srcLen) ? SEC_ERR_OVERLAP_RESET : apartCode;
        case Op::NCpy: {
            const size_t n = std::min(srcLen, count);
            // When the count cuts the source, the character just after the cut still belongs to
            // the source range. Count 0 reads nothing and only empties the destination, so it
            // cannot overlap.
            return destOff != srcOff && count != 0 && meets(destOff, n, srcOff, n) ? SEC_ERR_OVERLAP_RESET : apartCode;
        }
        case Op::Cat:
        case Op::NCat: {
            if (op == Op::NCat && count > Api<Char>::kMax) {
                return apartCode;
            }
            // An append reads no more than the room left, so a long source is cut to that for the
            // overlap test. With an unterminated destination Cat has no room and n is 0.
            const size_t n = op == Op::Cat ? std::min(srcLen, destSize - destLen) : std::min(srcLen, count);
            // The same start is not an overlap error here. It gives a range failure, or an invalid
            // one without a terminator, as in the first append rows of kSharedCases.
            if (destOff == srcOff) {
                return destLen == destSize ? SEC_ERR_INVALID_RESET : SEC_ERR_RANGE_RESET;
            }
            if (meets(destOff, destLen + n, srcOff, n)) {
                // A source lying wholly behind a full, unterminated destination is reported as
                // invalid rather than overlapping. With capacity 8 and a source at 8 the ranges
                // touch, yet the missing terminator decides.
                return destLen == destSize && srcOff >= destOff + destLen ? SEC_ERR_INVALID_RESET
                                                                          : SEC_ERR_OVERLAP_RESET;
            }
            return apartCode;
        }
        }
        return -1;
    }

    // What the plain C routine leaves in a copy of the destination.
    static std::vector<Char> PlainResult(Op op, const std::vector<Char> &destBefore, const Char *src, size_t count)
    {
        std::vector<Char> work(destBefore);
        // The plain routines know no capacity, so the copy gets spare room: an old string of at
        // most 39 characters plus a source of at most 63 and its terminator stay well inside.
        // Called only after a success, so the final resize drops nothing of the result.
        work.resize(destBefore.size() + 128, Char('#'));
        switch (op) {
        case Op::Cpy: Api<Char>::PlainCpy(work.data(), src); break;
        case Op::NCpy: Api<Char>::PlainNCpy(work.data(), src, count); break;
        case Op::Cat: Api<Char>::PlainCat(work.data(), src); break;
        case Op::NCat: Api<Char>::PlainNCat(work.data(), src, count); break;
        }
        work.resize(destBefore.size());
        return work;
    }

    Op RandomOp() { return static_cast<Op>(Below(4)); }

    size_t RandomCount()
    {
        // Three in a hundred counts lie just above the limit and three exactly on it. The rest, 0
        // to 55, fall on both sides of the capacities, which go up to 40.
        const size_t pick = Below(100);
        if (pick < 3) {
            return Api<Char>::kMax + 1 + Below(3);
        }
        if (pick < 6) {
            return Api<Char>::kMax;
        }
        return Below(56);
    }

    // Writes no 0, so the places where a string ends are decided by the callers alone.
    void FillRandom(Char *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            // Of sixteen outcomes, twelve are letters, three are from the upper half of a byte,
            // and one is wider: any value from 0x100 up for wchar_t, or 1 to 0x7F for char.
            const size_t kind = Below(16);
            uint64_t v;
            if (kind < 12) {
                v = 'a' + Below(26);
            } else if (kind < 15) {
                v = 0x80 + Below(0x80); // the upper half: signed on one target, unsigned on the other
            } else {
                v = sizeof(Char) > 1 ? 0x100 + Below(0xFFFFFF00u) : 1 + Below(0x7F);
            }
            p[i] = static_cast<Char>(v);
        }
    }

    std::string Describe(Op op, size_t destSize, size_t count, size_t srcLen, const void *dest, const void *src,
                         bool atStart) const
    {
        // The addresses are given modulo 8 because the short copy chooses its path by 8-byte
        // alignment.
        return std::string(OpName(op)) + " destSize=" + std::to_string(destSize) + " count=" +
               std::to_string(count) + " srcLen=" + std::to_string(srcLen) + " dest%8=" +
               std::to_string(reinterpret_cast<uintptr_t>(dest) % 8) + " src%8=" +
               std::to_string(reinterpret_cast<uintptr_t>(src) % 8) + (atStart ? " fenced before" : " fenced after");
    }

    // Gives 0 to n - 1; n must not be 0, which would divide by zero.
    size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }
    // With 4096-byte pages, 160 bytes round up to 4096, and an exact multiple stays as it is.
    size_t RoundUp(size_t bytes) const { return (bytes + page_ - 1) / page_ * page_; }

    GuardedBuffer &Fence(size_t bytes, bool atStart)
    {
        // Buffers are made on first use and kept per size and side, so thousands of calls share a
        // few mappings. Their content carries over from earlier calls, so each caller must fill
        // what it examines.
        auto &slot = fences_[{bytes, atStart}];
        if (!slot) {
            slot = std::make_unique<GuardedBuffer>(bytes, atStart);
        }
        return *slot;
    }

    std::mt19937_64 rng_;
    size_t page_;
    std::map<std::pair<size_t, bool>, std::unique_ptr<GuardedBuffer>> fences_;
};

TYPED_TEST(StrRoutines, RandomCallsSeparateBuffers)
{
    RandomCalls<TypeParam> calls(0x5eed0001);
    for (int i = 0; i < 20000; ++i) {
        calls.SeparateBuffers();
        // A failed ASSERT inside the helper returns from the helper only. Without this check the
        // loop would go on and bury the first failure under later ones.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TYPED_TEST(StrRoutines, RandomCallsOneBuffer)
{
    // A seed of its own, so this sequence does not depend on how many numbers the other test
    // draws.
    RandomCalls<TypeParam> calls(0x5eed0002);
    for (int i = 0; i < 20000; ++i) {
        calls.OneBuffer();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
