// Conversions that C defines and the engines do not implement (%a, %A and
// %F read as C's conversion) must not let the argument list fall out of
// step: each is a format error before any later conversion runs, whatever
// the input holds, and nothing is written for it or after it. Every case
// passes the arguments C would pass for its format, into slots of one
// guarded arena, and checks every byte of the arena afterwards.
#include "guardex.h"
#include "bounds/input/spec.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using r274test::GuardedBuffer;

constexpr unsigned char kCanary = 0xA5;
constexpr size_t kSlot = 32;  // bytes a slot may receive
constexpr size_t kGap = 16;   // canary bytes before and after each slot
constexpr size_t kSlots = 3;

// kSlots destinations with canaries between them, the last canary against
// an inaccessible page.
class Arena {
public:
    Arena() : mem_(kGap + kSlots * (kSlot + kGap)) { mem_.Fill(kCanary); }
    void *Slot(size_t i) const { return mem_.data() + kGap + i * (kSlot + kGap); }
    const unsigned char *Bytes() const { return mem_.data(); }
    size_t Size() const { return mem_.size(); }
    size_t Offset(size_t slot) const { return kGap + slot * (kSlot + kGap); }

private:
    GuardedBuffer mem_;
};

// One argument as C takes it: a slot's address or a capacity.
struct Arg {
    bool isCap;
    unsigned int value; // slot index or capacity
};
Arg P(unsigned int slot)
{
    return {false, slot};
}
Arg Cap(unsigned int n)
{
    return {true, n};
}

// What a slot must hold afterwards; every other byte keeps the canary.
struct Written {
    size_t slot;
    std::vector<unsigned char> bytes;
};

template <typename T>
Written Value(size_t slot, T v)
{
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return {slot, b};
}

Written Text(size_t slot, const char *s)
{
    return {slot, std::vector<unsigned char>(s, s + std::strlen(s) + 1)};
}

struct Case {
    const char *format;
    const char *input;
    std::vector<Arg> args;
    int result;
    std::vector<Written> written;
};

template <typename C>
std::basic_string<C> Widen(const char *s)
{
    return std::basic_string<C>(s, s + std::strlen(s));
}

int Call(const char *in, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vsscanf_s(in, fmt, ap);
    va_end(ap);
    return r;
}

int Call(const wchar_t *in, const wchar_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vswscanf_s(in, fmt, ap);
    va_end(ap);
    return r;
}

// Passes each argument with its own type: a pointer or an unsigned int.
template <size_t D, typename C, typename... A>
int Dispatch(const C *in, const C *fmt, const Arena &arena, const std::vector<Arg> &args, A... a)
{
    if constexpr (D == 5) {
        return Call(in, fmt, a...);
    } else {
        if (D == args.size()) {
            return Call(in, fmt, a...);
        }
        if (args[D].isCap) {
            return Dispatch<D + 1>(in, fmt, arena, args, a..., args[D].value);
        }
        return Dispatch<D + 1>(in, fmt, arena, args, a..., arena.Slot(args[D].value));
    }
}

template <typename C>
void Check(const Case &c)
{
    SCOPED_TRACE(std::string(sizeof(C) == 1 ? "narrow " : "wide ") + "\"" + c.format + "\" on \"" + c.input + "\"");
    Arena arena;
    const std::basic_string<C> fmt = Widen<C>(c.format);
    const std::basic_string<C> in = Widen<C>(c.input);
    EXPECT_EQ(Dispatch<0>(in.c_str(), fmt.c_str(), arena, c.args), c.result);
    std::vector<unsigned char> want(arena.Bytes(), arena.Bytes() + arena.Size());
    std::fill(want.begin(), want.end(), kCanary);
    for (const Written &w : c.written) {
        std::memcpy(want.data() + arena.Offset(w.slot), w.bytes.data(), w.bytes.size());
    }
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(arena.Bytes()[i], want[i]) << "byte " << i << " of the arena";
    }
}

const std::string kLongA(197, 'A');

std::vector<Case> Cases()
{
    static const std::string aInput = "a " + kLongA;
    static const std::string fInput = "F " + kLongA;
    return {
        // C's conversions the engine lacks: nothing written, whatever the
        // input says; the arguments are the ones C takes.
        {"%a %s", aInput.c_str(), {P(0), P(1), Cap(8)}, -1, {}},
        {"%A %s", "A AAAA", {P(0), P(1), Cap(8)}, -1, {}},
        {"%la %s", "a AAAA", {P(0), P(1), Cap(8)}, -1, {}},
        {"%La %s", "a AAAA", {P(0), P(1), Cap(8)}, -1, {}},
        {"%hA %s", "A AAAA", {P(0), P(1), Cap(8)}, -1, {}},
        {"%5a %s", "a AAAA", {P(0), P(1), Cap(8)}, -1, {}},
        {"%*a %s", "a AAAA", {P(0), Cap(8)}, -1, {}},
        {"%a", "1.5", {P(0)}, -1, {}},
        {"%A", "0x1p3", {P(0)}, -1, {}},
        {"%F %s", fInput.c_str(), {P(0), P(1), Cap(8)}, -1, {}},
        {"%F", "1.5", {P(0)}, -1, {}},
        {"%F%d", "1.5 7", {P(0), P(1)}, -1, {}},
        {"%F,%d", "1.5,7", {P(0), P(1)}, -1, {}},
        {"%lF %s", "F AAAA", {P(0), P(1), Cap(8)}, -1, {}},
        {"%NF %s", "F AAAA", {P(0), P(1), Cap(8)}, -1, {}},
        {"%F{%d", "{7", {P(0), P(1)}, -1, {}},
        // Earlier conversions keep what they stored; nothing after.
        {"%d %a %s", "5 a AAAA", {P(0), P(1), P(2), Cap(8)}, -1, {Value(0, int32_t {5})}},
        {"%s%A%d", "xy", {P(0), Cap(8), P(1), P(2)}, 1, {Text(0, "xy")}},
        // An empty input: the first destination is left alone.
        {"%a %s", "", {P(0), P(1), Cap(8)}, -1, {}},
        // F stays an ignored size letter where a conversion follows it.
        {"%Fd", "7", {P(0)}, 1, {Value(0, int32_t {7})}},
        {"%FNx", "1f", {P(0)}, 1, {Value(0, uint32_t {0x1f})}},
        {"%Ff", "2.5", {P(0)}, 1, {Value(0, 2.5f)}},
        {"%lFf", "2.5", {P(0)}, 1, {Value(0, 2.5)}},
        {"%Fs", "abc", {P(0), Cap(8)}, 1, {Text(0, "abc")}},
        {"%F[a-c]", "abcd", {P(0), Cap(8)}, 1, {Text(0, "abc")}},
        {"%FFn", "", {P(0)}, -1, {}},
        {"%FI64d", "9", {P(0)}, 1, {Value(0, int64_t {9})}},
        {"%FE", "1e1", {P(0)}, 1, {Value(0, 10.0f)}},
        // Characters C does not define after '%' stay literals of the
        // input, taking no argument.
        {"%y%d", "y5", {P(0)}, 1, {Value(0, int32_t {5})}},
        {"%y%d", "z5", {P(0)}, -1, {}},
        {"%%%d", "%5", {P(0)}, 1, {Value(0, int32_t {5})}},
        {"%!%s", "!ab", {P(0), Cap(8)}, 1, {Text(0, "ab")}},
        {"%Nb%d", "b3", {P(0)}, 1, {Value(0, int32_t {3})}},
        {"%y", "y", {}, 0, {}},
    };
}

TEST(InputConversions, UnimplementedConversionIsAFormatErrorNarrow)
{
    for (const Case &c : Cases()) {
        Check<char>(c);
    }
}

TEST(InputConversions, UnimplementedConversionIsAFormatErrorWide)
{
    for (const Case &c : Cases()) {
        Check<wchar_t>(c);
    }
}

// The same through a file stream: the decoder is shared, the stream path
// must not read past where the error stopped the scan.
TEST(InputConversions, FileStreamStopsBeforeTheInput)
{
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("a AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", f);
    std::rewind(f);
    Arena arena;
    EXPECT_EQ(fscanf_s(f, "%a %s", arena.Slot(0), arena.Slot(1), 8u), -1);
    for (size_t i = 0; i < arena.Size(); ++i) {
        ASSERT_EQ(arena.Bytes()[i], kCanary) << "byte " << i;
    }
    EXPECT_EQ(std::fgetc(f), 'a'); // nothing was read
    std::fclose(f);
}

// The shortcut for a conversion right after '%' takes only what the
// decoder would take as the same conversion with nothing before it.
TEST(InputConversions, BareShortcutAgreesWithTheDecoder)
{
    for (unsigned int c = 1; c < 256; ++c) {
        if (!gdx_input::IsBareConversion(c)) {
            continue;
        }
        const char format[2] = {static_cast<char>(c), '\0'};
        const char *f = format;
        gdx_input::ScanSpec spec;
        gdx_input::ResetSpec(&spec);
        ASSERT_TRUE(gdx_input::SecDecodeScanFlag(&f, &spec)) << "character " << c;
        EXPECT_EQ(f, format) << "character " << c << " is a modifier";
        EXPECT_EQ(spec.rawConv, c);
        EXPECT_FALSE(spec.suppress || spec.widthSet || spec.isInt64);
        EXPECT_EQ(spec.numberWidth, gdx_input::Size::Int);
    }
    EXPECT_FALSE(gdx_input::IsBareConversion('a'));
}

// The decoder's shortcut for one 'l' before a conversion letter ("%ld",
// "%lf", "%ls", "%l[", and a literal letter) fills the record as its loop
// does, which a size letter it skips ('N') in front makes it take.
TEST(InputConversions, LongShortcutAgreesWithTheDecoderLoop)
{
    for (unsigned int c = 1; c < 256; ++c) {
        if (!gdx_input::IsBareConversion(c)) {
            continue;
        }
        SCOPED_TRACE("character " + std::to_string(c));
        const char shortcut[3] = {'l', static_cast<char>(c), '\0'};
        const char looped[4] = {'N', 'l', static_cast<char>(c), '\0'};
        const char *fs = shortcut;
        const char *fl = looped;
        gdx_input::ScanSpec s;
        gdx_input::ScanSpec l;
        gdx_input::ResetSpec(&s);
        gdx_input::ResetSpec(&l);
        ASSERT_TRUE(gdx_input::SecDecodeScanFlag(&fs, &s));
        ASSERT_TRUE(gdx_input::SecDecodeScanFlag(&fl, &l));
        EXPECT_EQ(fs, shortcut + 1);
        EXPECT_EQ(fl, looped + 2);
        EXPECT_EQ(s.rawConv, l.rawConv);
        EXPECT_EQ(s.conv, l.conv);
        EXPECT_EQ(s.numberWidth, l.numberWidth);
        EXPECT_EQ(s.charWidth, l.charWidth);
        EXPECT_EQ(s.isInt64, l.isInt64);
        EXPECT_EQ(s.suppress, l.suppress);
        EXPECT_EQ(s.widthSet, l.widthSet);
        EXPECT_EQ(s.width, l.width);
    }
}

} // namespace
