// Drives every bounded string routine from the input bytes. Destinations live
// inside a heap arena (ASan fences its ends); everything of the arena outside
// [dest, dest + destSize) must keep its bytes, a success must equal what the
// plain C routine makes of the same inputs, and a failure may only reset the
// first character.
#include "guardex.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Aborts whether or not assertions are compiled in, so that a broken rule ends the process and the
// fuzzer keeps the input that caused it.
void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "str_fuzz: %s\n", what);
        std::abort();
    }
}

// The order matters: the entry point casts its pick, 0 to 3 or 4 to 7 less 4, straight to this
// type.
enum class Op { Cpy, NCpy, Cat, NCat };

// Declared without a body, so using the templates below with a third character type fails to
// compile.
template <typename Char>
struct Api;

template <>
struct Api<char> {
    static constexpr size_t kMax = SEC_MAX_DEST_SIZE;
    // Tells CopyRoutine what a counted copy of a string onto itself must leave behind: cut at the
    // count when true, unchanged when false.
    static constexpr bool kSelfCountedCopyTerminates = true;
    static int Call(Op op, char *d, size_t n, const char *s, size_t count)
    {
        switch (op) {
        case Op::Cpy: return strcpy_s(d, n, s);
        case Op::NCpy: return strncpy_s(d, n, s, count);
        case Op::Cat: return strcat_s(d, n, s);
        case Op::NCat: return strncat_s(d, n, s, count);
        }
        // Reached only with a value outside the enumeration; CopyRoutine does not accept -1 as a
        // code, so it would stop there.
        return -1;
    }
    static size_t Len(const char *s) { return std::strlen(s); }
    static size_t BoundedLen(const char *s, size_t n) { return strnlen(s, n); }
    static char *Tok(char *t, const char *d, char **c) { return strtok_s(t, d, c); }
    static char *PlainTok(char *t, const char *d, char **c) { return strtok_r(t, d, c); }
};

template <>
struct Api<wchar_t> {
    static constexpr size_t kMax = SEC_MAX_WIDE_DEST_SIZE;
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
    static size_t Len(const wchar_t *s) { return std::wcslen(s); }
    static size_t BoundedLen(const wchar_t *s, size_t n) { return wcsnlen(s, n); }
    static wchar_t *Tok(wchar_t *t, const wchar_t *d, wchar_t **c) { return wcstok_s(t, d, c); }
    static wchar_t *PlainTok(wchar_t *t, const wchar_t *d, wchar_t **c) { return std::wcstok(t, d, c); }
};

template <typename Char>
Char TakeChar(FuzzedDataProvider &in)
{
    if constexpr (sizeof(Char) == 1) {
        return static_cast<Char>(in.ConsumeIntegral<unsigned char>());
    } else {
        // Mostly small values so that strings meet delimiters and terminators.
        const uint32_t raw = in.ConsumeIntegral<uint32_t>();
        // Half of the raw values keep all their bits; the rest fall into 0 to 7. For example 10
        // becomes 2, while 0x80000001 stays as it is.
        return static_cast<Char>((raw & 0x80000000u) != 0 ? raw : raw % 8);
    }
}

// Once the input is used up the provider returns zeros, so the remaining characters become
// terminators.
template <typename Char>
void FillFrom(FuzzedDataProvider &in, Char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        p[i] = TakeChar<Char>(in);
    }
}

// A capacity as given by the input: mostly the true room, sometimes one of
// the values the routines must refuse.
template <typename Char>
size_t PickSize(FuzzedDataProvider &in, size_t room)
{
    // Thirteen of the sixteen draws keep the true room. An exhausted provider draws 0, so very
    // short inputs end up with a zero capacity.
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: return 0;
    case 1: return Api<Char>::kMax + 1;
    case 2: return ~size_t {0};
    default: return room;
    }
}

template <typename Char>
size_t PickCount(FuzzedDataProvider &in)
{
    // The usual range up to 80 goes past both the longest separate source (60) and the largest
    // room (48), so the count is sometimes the limit and sometimes not.
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: return Api<Char>::kMax + 1;
    case 1: return Api<Char>::kMax;
    case 2: return ~size_t {0};
    default: return in.ConsumeIntegralInRange<size_t>(0, 80);
    }
}

// What the plain C routine makes of `destBefore` and the source `src`.
template <typename Char>
std::vector<Char> PlainResult(Op op, const std::vector<Char> &destBefore, const Char *src, size_t count)
{
    std::vector<Char> work(destBefore);
    const size_t srcLen = Api<Char>::Len(src);
    size_t at = 0;
    size_t n = srcLen;
    if (op == Op::Cat || op == Op::NCat) {
        // A destination with no terminator in its room gives at == work.size(), so the fit check
        // below fails: appending to such a destination must not be reported as a success.
        at = Api<Char>::BoundedLen(work.data(), work.size());
    }
    if (op == Op::NCpy || op == Op::NCat) {
        n = std::min(srcLen, count);
    }
    // Strictly less, because the terminator needs a place too. With a room of 8 and 3 characters
    // present, appending 4 gives 7 and fits; appending 5 gives 8 and does not.
    Check(at + n < work.size(), "success reported for a result that does not fit");
    std::copy(src, src + n, work.begin() + static_cast<long>(at));
    // What lies behind the terminator keeps its old value, so zero padding in the manner of
    // strncpy would count as a difference.
    work[at + n] = Char(0);
    return work;
}

template <typename Char>
void CopyRoutine(FuzzedDataProvider &in, Op op)
{
    constexpr size_t kArena = 96;
    const size_t room = in.ConsumeIntegralInRange<size_t>(1, 48);
    // Half of the time the destination ends exactly where the arena ends, so that one character
    // too many leaves the heap block. Elsewhere an overrun stays in the arena and is found by
    // comparing with the snapshot.
    const size_t destOff = in.ConsumeBool() ? kArena - room : in.ConsumeIntegralInRange<size_t>(0, kArena - room);
    // A source inside the arena can overlap the destination or be the destination itself; a
    // separate one cannot.
    const bool srcInArena = in.ConsumeBool();
    const size_t srcOff = in.ConsumeIntegralInRange<size_t>(0, kArena - 1);
    const bool nullDest = in.ConsumeIntegralInRange<int>(0, 31) == 0;
    const bool nullSrc = in.ConsumeIntegralInRange<int>(0, 31) == 0;
    const size_t destSize = PickSize<Char>(in, room);
    const size_t count = PickCount<Char>(in);

    std::vector<Char> arena(kArena);
    FillFrom(in, arena.data(), kArena);
    // Ends a source that starts anywhere in the arena; at offset 95 it is the empty string. The
    // destination's own room may still lack a terminator.
    arena[kArena - 1] = Char(0);
    const size_t srcLen = in.ConsumeIntegralInRange<size_t>(0, 60);
    std::vector<Char> apart(srcLen + 1);
    FillFrom(in, apart.data(), srcLen);
    apart[srcLen] = Char(0);

    Char *dest = nullDest ? nullptr : arena.data() + destOff;
    const Char *src = nullSrc ? nullptr : srcInArena ? arena.data() + srcOff : apart.data();
    // Both snapshots must be taken before the call, since the expected result and the checks for
    // stray writes are worked out from them.
    const std::vector<Char> before(arena);
    const std::vector<Char> apartBefore(apart);

    const int code = Api<Char>::Call(op, dest, destSize, src, count);

    Check(apart == apartBefore, "source written");
    for (size_t i = 0; i < kArena; ++i) {
        // The limit is the true room, not destSize, which may be a huge refused value. With a null
        // destination the whole arena must be unchanged.
        if (dest == nullptr || i < destOff || i >= destOff + room) {
            Check(arena[i] == before[i], "written outside the destination");
        }
    }
    if (code == SEC_OK) {
        Check(dest != nullptr && src != nullptr && destSize == room, "success with refused arguments");
        std::vector<Char> destBefore(before.begin() + static_cast<long>(destOff),
                                     before.begin() + static_cast<long>(destOff + room));
        std::vector<Char> expect;
        const bool self = src == dest;
        // Must come before the self-copy case: a wide string copied onto itself with a count of 0
        // is still expected to lose its first character.
        if (op == Op::NCpy && count == 0) {
            expect = destBefore;
            expect[0] = Char(0);
        } else if (op == Op::NCpy && self && !Api<Char>::kSelfCountedCopyTerminates) {
            expect = destBefore;
        } else {
            // The source as it was before the call.
            const Char *s0 = srcInArena ? before.data() + srcOff : apartBefore.data();
            const std::vector<Char> srcCopy(s0, s0 + Api<Char>::Len(s0) + 1);
            expect = PlainResult(op, destBefore, srcCopy.data(), count);
        }
        Check(std::equal(expect.begin(), expect.end(), dest), "success differs from the plain routine");
        return;
    }
    Check(code == SEC_ERR_INVALID || code == SEC_ERR_RANGE || code == SEC_ERR_INVALID_RESET ||
              code == SEC_ERR_RANGE_RESET || code == SEC_ERR_OVERLAP_RESET,
          "unknown code");
    if (dest == nullptr) {
        return;
    }
    // Of the codes accepted above, these two are the ones without the reset bit; after them even
    // the first character must be unchanged.
    const bool reset = code != SEC_ERR_INVALID && code != SEC_ERR_RANGE;
    Check(!reset || dest[0] == Char(0), "reset code without a reset");
    for (size_t i = reset ? 1 : 0; i < room; ++i) {
        Check(dest[i] == before[destOff + i], "failure changed more than the first character");
    }

    // The classifiers take narrow strings, so this block has to be dropped at compile time for
    // wchar_t.
    if constexpr (sizeof(Char) == 1) {
        // The classifiers agree with the copies when nothing overlaps.
        if (!srcInArena && (op == Op::Cpy || op == Op::NCpy)) {
            // Starts again from the snapshot, because the failed copy may already have reset the
            // first character and the classifier has to see the same destination.
            std::vector<Char> again(before);
            Char *d2 = nullDest ? nullptr : again.data() + destOff;
            const int classified = op == Op::Cpy ? strcpy_error(d2, destSize, src) : strncpy_error(d2, destSize, src, count);
            Check(classified == code, "classifier disagrees with the copy");
        }
    }
}

// Runs both tokenizers in step on equal copies of the text, because each writes terminators into
// its string. Positions are compared as offsets, since the pointers belong to different buffers.
template <typename Char>
void Tokenize(FuzzedDataProvider &in)
{
    const size_t delimCount = in.ConsumeIntegralInRange<size_t>(0, 4);
    std::vector<Char> delims(delimCount + 1);
    FillFrom(in, delims.data(), delimCount);
    delims[delimCount] = Char(0);
    const size_t len = in.ConsumeIntegralInRange<size_t>(0, 64);
    std::vector<Char> text(len + 1);
    FillFrom(in, text.data(), len);
    text[len] = Char(0);
    std::vector<Char> plain(text);
    // Must be measured before the first call: once "ab,c" is cut at the comma, its length would
    // read as 2 instead of 4.
    const size_t end = Api<Char>::Len(text.data()); // where scanning stops for good

    Char *ctx = nullptr;
    Char *plainCtx = nullptr;
    Char *t = Api<Char>::Tok(text.data(), delims.data(), &ctx);
    Char *p = Api<Char>::PlainTok(plain.data(), delims.data(), &plainCtx);
    // A token takes at least one character, so there are at most len of them and the null result
    // must come within these rounds. The limit turns an endless tokenizer into a failed check
    // instead of a hang.
    for (size_t round = 0; round <= len + 1; ++round) {
        Check((t == nullptr) == (p == nullptr), "token sequence differs from the plain tokenizer");
        // glibc's wcstok clears its context at the end; ours stays on the terminator.
        const ptrdiff_t plainAt = plainCtx != nullptr ? plainCtx - plain.data() : static_cast<ptrdiff_t>(end);
        Check(ctx != nullptr && ctx - text.data() == plainAt, "context differs from the plain tokenizer");
        if (t == nullptr) {
            break;
        }
        Check(t - text.data() == p - plain.data(), "token differs from the plain tokenizer");
        t = Api<Char>::Tok(nullptr, delims.data(), &ctx);
        p = Api<Char>::PlainTok(nullptr, delims.data(), &plainCtx);
    }
    Check(t == nullptr, "tokenizer does not end");
    // Compares the whole buffers, including what follows the first terminator, so a cut in a
    // different place shows even when the tokens agreed.
    Check(text == plain, "tokenizer cut the string differently");
}

void ReadLines(FuzzedDataProvider &in)
{
    // From 2 on: glibc's reader gives an empty line without reading for 1.
    const size_t room = in.ConsumeIntegralInRange<size_t>(2, 40);
    const size_t destSize = PickSize<char>(in, room);
    const std::string input = in.ConsumeBytesAsString(16384); // well within a pipe's buffer

    int fds[2];
    Check(pipe(fds) == 0, "pipe");
    // Everything is written before anything is read, in the same thread, so a text larger than the
    // pipe's buffer would block here.
    Check(write(fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()), "pipe write");
    // Without this the reader would wait for more data at the end of the text instead of seeing
    // end of file.
    close(fds[1]);
    Check(dup2(fds[0], STDIN_FILENO) == STDIN_FILENO, "dup2");
    close(fds[0]);
    // The stream outlives a single input: characters still buffered from the last one, or its
    // end-of-file mark, would otherwise spoil this run.
    __fpurge(stdin);
    clearerr(stdin);

    std::vector<char> buffer(room); // exact size: ASan sees any write past it
    size_t pos = 0;
    for (;;) {
        char *got = gets_s(buffer.data(), destSize);
        // A refused size must fail on the first call and ends the loop. Otherwise each round takes
        // at least one character, as room is 2 or more, so pos reaches the end.
        if (destSize != room || pos == input.size()) {
            Check(got == nullptr, "a line where there is none");
            break;
        }
        Check(got == buffer.data(), "no line where there is one");
        // The plain line reader: up to room - 1 characters, through a line feed.
        size_t take = 0;
        // The line feed counts as taken. With a room of 5, "abcdef\n" is read as "abcd" and then
        // "ef\n".
        while (take < room - 1 && pos + take < input.size()) {
            if (input[pos + take++] == '\n') {
                break;
            }
        }
        std::string line = input.substr(pos, take);
        pos += take;
        // A zero byte in the text ends the line as a C string, though pos has already moved past
        // everything taken. The cut comes before the stripping, so a carriage return just ahead of
        // the zero goes too.
        line = line.substr(0, std::strlen(line.c_str()));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        Check(std::strlen(got) == line.size() && line.compare(0, line.size(), got) == 0, "line differs");
    }
    __fpurge(stdin);
    clearerr(stdin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Values 0 to 3 pick a narrow copy, 4 to 7 a wide one, 8 and 9 the tokenizers, 10 the line
    // reader, and 11 and 12 the classifiers.
    const int pick = in.ConsumeIntegralInRange<int>(0, 12);
    if (pick < 4) {
        CopyRoutine<char>(in, static_cast<Op>(pick));
    } else if (pick < 8) {
        CopyRoutine<wchar_t>(in, static_cast<Op>(pick - 4));
    } else if (pick == 8) {
        Tokenize<char>(in);
    } else if (pick == 9) {
        Tokenize<wchar_t>(in);
    } else if (pick == 10) {
        ReadLines(in);
    } else {
        // The classifiers on their own: never a copy, at most a reset.
        std::vector<char> dest(32, 'Q');
        const size_t destSize = PickSize<char>(in, dest.size());
        const size_t count = PickCount<char>(in);
        const std::string src = in.ConsumeRandomLengthString(64);
        const int code = pick == 11 ? strcpy_error(dest.data(), destSize, src.c_str())
                                    : strncpy_error(dest.data(), destSize, src.c_str(), count);
        // The overlap code is left out because source and destination are separate here. A count
        // of 0 with the true size must clear the first character whatever code comes back,
        // matching the zero-count case in CopyRoutine.
        const bool reset = code == SEC_ERR_INVALID_RESET || code == SEC_ERR_RANGE_RESET ||
                           (pick == 12 && count == 0 && destSize == dest.size());
        Check(dest[0] == (reset ? '\0' : 'Q'), "classifier reset wrongly");
        Check(std::all_of(dest.begin() + 1, dest.end(), [](char c) { return c == 'Q'; }), "classifier copied");
    }
    return 0;
}
