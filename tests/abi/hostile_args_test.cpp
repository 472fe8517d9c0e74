// Every exported bounded routine of the built plug-in, called as a hostile
// caller would: null pointers, capacities and counts of 0, 2^31 - 1, 2^31
// and SIZE_MAX, overlaps forward, backward, onto itself and at the
// terminator, unterminated sources that end at an inaccessible page, huge
// widths and precisions, %n and formats of a megabyte. Each call runs in a
// child process of its own, with an inaccessible page after every
// destination and source and canary bytes before the destination; each has
// its expected result and the bytes it may change, and every other byte must
// keep its value. The routines are looked up by name in the plug-in, and the
// table must name every routine the plug-in exports.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "guardex.h"
#include "plugin_loader.h"
#include "test_support.h"

namespace {

using r274test::GuardedBuffer;

// Every area is 64 bytes, a size that the expected contents depend on: a full string is 63
// characters and a terminator, and a cut output is 63 characters and a terminator.
constexpr size_t kRoom = 64;   // bytes of every destination and source
constexpr size_t kCanary = 16; // readable bytes before the destination
// 16 elements with a 4-byte `wchar_t`. Several wide cases write that element size as plain
// numbers, such as `Zeros(4, 4)` for element 1 or offset 28 for element 7, so the table holds only
// where `wchar_t` has 4 bytes.
constexpr size_t kWideRoom = kRoom / sizeof(wchar_t);
// The shift is done in `size_t`, because `1 << 31` does not fit a 32-bit `int`.
constexpr size_t k2p31 = size_t {1} << 31;
constexpr size_t k2p31m1 = k2p31 - 1;
// Not zero, so a destination that no `prepare` has filled holds no terminator. The "unterminated
// destination" cases rest on this, and it also makes a stray zero written by a routine show up.
constexpr unsigned char kDestByte = 0xDD;
// Differs from `kDestByte`, so destination filler that spills into the canary is noticed as well.
constexpr unsigned char kCanaryByte = 0xCC;

// Gives the one loaded plug-in that all lookups share. `RunTable` looks up a symbol before it
// forks, so the library is already loaded when a child starts and the child inherits it.
r274test::Plugin &ThePlugin()
{
    // A function-local static: loading happens at the first call and not during the program's
    // static initialisation.
    static r274test::Plugin plugin;
    return plugin;
}

// The routine of that name in the plug-in, with the header's type.
template <typename F>
F Fn(const char *name)
{
    // The symbol's address is cast to `F` with no check of its signature. If the type given does
    // not match the exported routine, the call is undefined, so the type has to come from the
    // header or from an alias that agrees with it.
    return reinterpret_cast<F>(ThePlugin().Symbol(name));
}
// `decltype(&name)` takes only the type from the header's declaration and is not evaluated, so the
// routine called is the one found in the plug-in by its name and not a routine of that name linked
// into the test.
#define FN(name) Fn<decltype(&name)>(#name)

// One hostile call's surroundings, built afresh in its child process.
struct Env {
    // Canary and destination are one block of 80 bytes, so the destination's 64 bytes end where
    // the block ends, right before the inaccessible page. The areas are declared ahead of the
    // pointers because members are initialised in declaration order and the pointers are computed
    // from the areas.
    GuardedBuffer destArea {kCanary + kRoom};
    GuardedBuffer srcArea {kRoom};
    GuardedBuffer wideSrcArea {kRoom};
    GuardedBuffer unterminatedArea {kRoom};
    GuardedBuffer wideUnterminatedArea {kRoom};
    // The destination proper. Offsets in `Change` and results of `Where` count from here, not from
    // the start of the block.
    unsigned char *d = destArea.data() + kCanary;
    char *dc = reinterpret_cast<char *>(d);
    wchar_t *dw = reinterpret_cast<wchar_t *>(d);
    char *s = srcArea.chars();
    wchar_t *sw = reinterpret_cast<wchar_t *>(wideSrcArea.data());
    // No terminator anywhere before the inaccessible page that ends them.
    char *u = unterminatedArea.chars();
    wchar_t *uw = reinterpret_cast<wchar_t *>(wideUnterminatedArea.data());
    // One past the last readable character, so `uEnd - 40` is a source of exactly 40 characters
    // whose 41st read hits the inaccessible page.
    char *uEnd = u + kRoom;
    // The same bound for wide text, counted in elements: `uwEnd - 3` leaves three readable
    // characters.
    wchar_t *uwEnd = uw + kWideRoom;

    // Fills all areas with fixed contents. `RunInChild` builds a second `Env` and compares the
    // sources of the two, so nothing here may depend on chance or on earlier calls.
    Env()
    {
        std::memset(destArea.data(), kCanaryByte, kCanary);
        std::memset(d, kDestByte, kRoom);
        // 63 letters that start again at 'a' after 'z'; the last one, at index 62, is 'k' because
        // 62 % 26 is 10. `SourceBytes` repeats this rule and has to change together with it.
        for (size_t i = 0; i + 1 < kRoom; ++i) {
            s[i] = static_cast<char>('a' + i % 26);
        }
        s[kRoom - 1] = '\0';
        // 15 letters, 'A' to 'O', matched by `WideSourceBytes`.
        for (size_t i = 0; i + 1 < kWideRoom; ++i) {
            sw[i] = static_cast<wchar_t>(L'A' + i);
        }
        sw[kWideRoom - 1] = L'\0';
        // Fills the whole area and leaves no place for a terminator, so a scan for one that has no
        // other bound runs into the page.
        std::memset(u, 'u', kRoom);
        for (size_t i = 0; i < kWideRoom; ++i) {
            uw[i] = L'u';
        }
    }
    // Copies without a bounds check: `at` plus the length must not exceed `kRoom`. The terminator
    // is part of `bytes` only if the caller put it there, as `Str` and `Wide` do.
    void Put(size_t at, const std::string &bytes) { std::memcpy(d + at, bytes.data(), bytes.size()); }
};

// Bytes of the destination that a call changes, at an offset: given
// values, or any values (`any`).
struct Change {
    // Offset from `Env::d`. The canary cannot be named as a permitted change, since offsets are
    // unsigned.
    size_t at;
    // Its length also says how many bytes the change covers, even where `any` makes the values
    // irrelevant.
    std::string bytes;
    // Set where the case allows the bytes to be written but does not fix their values, such as
    // what is left behind a cleared first character.
    bool any = false;
};

// The sources' contents as Env makes them.
std::string SourceBytes()
{
    // Must produce the same 64 bytes as the loop in `Env`'s constructor, since it is the expected
    // result of cases that copy `Env::s`.
    std::string b;
    for (size_t i = 0; i + 1 < kRoom; ++i) {
        b.push_back(static_cast<char>('a' + i % 26));
    }
    b.push_back('\0');
    return b;
}
std::string WideSourceBytes()
{
    // Built as wide text and then viewed as bytes, because changes are compared byte by byte. The
    // 15 letters and the terminator make 16 elements, which is exactly `kRoom` bytes.
    std::wstring w;
    for (size_t i = 0; i + 1 < kWideRoom; ++i) {
        w.push_back(static_cast<wchar_t>(L'A' + i));
    }
    w.push_back(L'\0');
    return std::string(reinterpret_cast<const char *>(w.data()), kRoom);
}

std::string Str(const char *s)
{
    // The length is passed explicitly, since a plain conversion from `const char *` would leave
    // the terminator out. Text with a zero inside cannot go through here, because `strlen` stops
    // at the first one; such cases give `std::string` a length themselves.
    return std::string(s, std::strlen(s) + 1); // with the terminator
}
std::string Wide(const wchar_t *s)
{
    // Counts elements and includes the terminator; the next step turns them into bytes.
    // `Wide(L"uu")` is 3 elements, so 12 bytes.
    const size_t n = std::wcslen(s) + 1;
    return std::string(reinterpret_cast<const char *>(s), n * sizeof(wchar_t));
}
std::string Bytes(size_t n, char c)
{
    return std::string(n, c);
}
Change At(size_t at, const std::string &bytes)
{
    return Change {at, bytes};
}
Change Zeros(size_t at, size_t n)
{
    return Change {at, std::string(n, '\0')};
}
Change Anything(size_t at, size_t n)
{
    // The zeros only carry the length; with `any` set their values are not compared.
    return Change {at, std::string(n, '\0'), true};
}
// "Untouched" means as `prepare` left the destination, since the expected bytes are taken after it
// has run.
const std::vector<Change> kUntouched;
// What the string routines are expected to do on most refusals with a usable destination: one zero
// at the start, and the rest of the old contents stays.
const std::vector<Change> kFirstCleared = {Zeros(0, 1)};
// A whole wide element is zeroed, four bytes, and not just the first byte.
const std::vector<Change> kFirstWideCleared = {Zeros(0, sizeof(wchar_t))};

struct Case {
    // Only the pointer is kept, so the name must outlive the table. String literals are used,
    // which last for the whole program.
    const char *routine; // the exported name
    std::string what;
    // May be null, in which case the destination keeps the filler from `Env`. Whatever it writes
    // counts as the state before the call.
    std::function<void(Env &)> prepare; // the destination's contents before the call
    // Runs in the child, after the function that built the table has returned. The stored function
    // must therefore hold its captures by value, because references to that function's locals
    // would dangle.
    std::function<long long(Env &)> call;
    // Wide enough for an error code, a character count or the value of `Where`, so that one
    // comparison serves all routines.
    long long result;
    // Applied in order, a later entry overriding an earlier one where they meet. This lets a case
    // allow anything in the whole destination and then still demand a zero at its start and its
    // end.
    std::vector<Change> changes;
};

// Results of the routines that return a pointer: 0 for null, else 1 plus
// the offset from the destination.
long long Where(const Env &e, const void *p)
{
    // The added 1 keeps a pointer to the very start of the destination apart from null: null gives
    // 0, `e.d` gives 1 and `e.d + 2` gives 3.
    return p == nullptr ? 0 : 1 + (static_cast<const unsigned char *>(p) - e.d);
}

// ---------------------------------------------------------------------------
// The argument-list forms: `fn` gets the arguments after `marker` as a list.

template <typename Fn>
long long WithList(Fn fn, int marker, ...)
{
    // `marker` carries no information; `va_start` needs a named parameter in front of the variable
    // ones. The usual promotions apply to the arguments behind it, so a `float` arrives as a
    // `double` and a `short` as an `int`.
    va_list ap;
    va_start(ap, marker);
    const long long r = fn(ap);
    // The list is finished only after `fn` has returned, so `fn` must not keep it for later use.
    va_end(ap);
    return r;
}
// Supplies the first two arguments of `WithList`, the lambda and the marker.
// `WithList(LIST(FN(vsprintf_s)(e.dc, n, f, ap)), 42)` becomes a call with the lambda, 0 and 42,
// and `ap` then yields 42. Capturing by reference is fine here because the lambda is used up
// within the same expression.
#define LIST(call) [&](va_list ap) { return call; }, 0

// A file stream holding `text`.
FILE *FileWith(const std::string &text)
{
    // The temporary file is not closed here; the stream is used until the child ends. It is called
    // from the cases' functions, which run in the child, so a failure ends only that child and the
    // parent reports exit status 94.
    FILE *f = std::tmpfile();
    if (f == nullptr) {
        _exit(94);
    }
    std::fwrite(text.data(), 1, text.size(), f);
    // Pushes the text into the file itself. `StdinFrom` hands the descriptor to another stream,
    // which cannot see what is still in this stream's buffer.
    std::fflush(f);
    // Goes back to the start, since the file position stands behind the text after writing. A
    // duplicate of the descriptor shares that position, so this matters for standard input too.
    std::rewind(f);
    return f;
}

// The same for the wide routines, which read 4-byte units.
FILE *FileWithWide(const wchar_t *text)
{
    // The terminator is not written: the stream ends with the last character of the text.
    return FileWith(std::string(reinterpret_cast<const char *>(text), std::wcslen(text) * sizeof(wchar_t)));
}

// Standard input of the child: a file holding `text`.
void StdinFrom(const std::string &text)
{
    FILE *f = FileWith(text);
    // Replaces descriptor 0, so the C library's `stdin` reads from the file from now on. It
    // returns the new descriptor, which is 0 on success; anything else ends the child with status
    // 93.
    if (dup2(fileno(f), 0) != 0) {
        _exit(93);
    }
    // Drops an end-of-file or error mark that `stdin` may have inherited from the parent, which
    // would otherwise make the routine see no input.
    clearerr(stdin);
}

const std::string &Megabyte()
{
    // Built at the first call. The cases call it inside their functions, so the work is done in
    // the child that needs the text and not while the table is put together.
    static const std::string m(1u << 20, 'x');
    return m;
}

// A megabyte of format, conversions all through (%% reads no argument).
const std::string &MegabyteFormat()
{
    static const std::string f = [] {
        std::string s;
        // Whole groups of three characters are added, so the text stops at the first multiple of 3
        // that reaches 2^20, which is 1048578, and cannot end in half a conversion. Printed, it
        // gives two characters for every three, 699052 in all.
        while (s.size() < (1u << 20)) {
            s += "%%.";
        }
        return s;
    }();
    return f;
}

// The start of its output: % and . by turns.
std::string PercentDots(size_t n)
{
    std::string s;
    // Starts with '%' at index 0. With 63 characters the last one, at index 62, is again '%'.
    for (size_t i = 0; i < n; ++i) {
        s.push_back(i % 2 == 0 ? '%' : '.');
    }
    return s;
}

const std::wstring &WideMegabyteFormat()
{
    // Widens character by character. The two calls must return the same string object, as they do
    // through its static, because the iterators are used as one range.
    static const std::wstring f(MegabyteFormat().begin(), MegabyteFormat().end());
    return f;
}

// ---------------------------------------------------------------------------
// Memory routines.

using CopyFn = int (*)(void *, size_t, const void *, size_t);
using FillFn = int (*)(void *, size_t, int, size_t);

// The destination with bytes 0..63 in it, so that moves show.
void Numbered(Env &e)
{
    // Each byte holds its own offset, so a moved byte tells where it came from, and a copy in the
    // wrong direction over an overlap would show repeated values.
    for (size_t i = 0; i < kRoom; ++i) {
        e.d[i] = static_cast<unsigned char>(i);
    }
}
std::string NumberedBytes(size_t from, size_t n)
{
    // The expected outcome of a move from offset `from`: `NumberedBytes(4, 16)` is the bytes 4 to
    // 19.
    std::string b;
    for (size_t i = 0; i < n; ++i) {
        b.push_back(static_cast<char>(from + i));
    }
    return b;
}

// Adds the same calls for each copy routine and varies the expectation with two flags. `move` says
// that overlapping ranges are copied properly and not refused. `tc` says that a capacity above
// 2^31 - 1 does not by itself make a call fail.
void AddCopyCases(std::vector<Case> &t, const char *name, bool move, bool tc)
{
    // Looks the routine up when the case runs, hence the double call `fn()(...)`: the first pair
    // of brackets fetches the pointer and the second calls the routine.
    auto fn = [name] { return Fn<CopyFn>(name); };
    const std::vector<Change> copied4 = {At(0, "abcd")};
    // A capacity above the maximum: OptTc still copies a valid call.
    const long long aboveMaxResult = tc ? SEC_OK : SEC_ERR_RANGE;
    // Where the capacity is refused there is no clearing, because a capacity that large cannot be
    // the true size and clearing that much would run into the inaccessible page.
    const std::vector<Change> aboveMaxChanges = tc ? copied4 : kUntouched;
    t.push_back({name, "null destination", nullptr, [fn](Env &e) { return fn()(nullptr, 8, e.s, 4); },
                 SEC_ERR_INVALID, kUntouched});
    // All 8 bytes of the capacity are cleared, not just the 4 that were to be copied. The string
    // routines differ here, as they clear one character.
    t.push_back({name, "null source", nullptr, [fn](Env &e) { return fn()(e.d, 8, nullptr, 4); },
                 SEC_ERR_INVALID_RESET, {Zeros(0, 8)}});
    t.push_back({name, "both null", nullptr, [fn](Env &) { return fn()(nullptr, 8, nullptr, 4); }, SEC_ERR_INVALID,
                 kUntouched});
    // A capacity of 0 is an error even when nothing is to be copied. The fill routines treat the
    // same pair as success.
    t.push_back({name, "capacity 0", nullptr, [fn](Env &e) { return fn()(e.d, 0, e.s, 0); }, SEC_ERR_RANGE,
                 kUntouched});
    t.push_back({name, "capacity SIZE_MAX", nullptr, [fn](Env &e) { return fn()(e.d, SIZE_MAX, e.s, 4); },
                 aboveMaxResult, aboveMaxChanges});
    t.push_back({name, "capacity 2^31", nullptr, [fn](Env &e) { return fn()(e.d, k2p31, e.s, 4); }, aboveMaxResult,
                 aboveMaxChanges});
    // The largest capacity that all the copy routines accept. The destination really has 64 bytes,
    // so the case also shows that a successful call writes no further than its count.
    t.push_back({name, "capacity 2^31 - 1", nullptr, [fn](Env &e) { return fn()(e.d, k2p31m1, e.s, 4); }, SEC_OK,
                 copied4});
    // The capacity is the true one here, so the refusal may clear all 64 bytes. 2^31 - 1 is
    // acceptable as a number and is refused because it exceeds the capacity of 64.
    for (size_t count : {SIZE_MAX, k2p31, k2p31m1}) {
        t.push_back({name, "count " + std::to_string(count) + " above the capacity", nullptr,
                     [fn, count](Env &e) { return fn()(e.d, kRoom, e.s, count); }, SEC_ERR_RANGE_RESET,
                     {Zeros(0, kRoom)}});
    }
    // Count and capacity are equal, so a comparison of the two alone would let the call through.
    // The expected refusal needs the upper limit as well, also from the routine that tolerates a
    // huge capacity.
    t.push_back({name, "capacity and count SIZE_MAX", nullptr,
                 [fn](Env &e) { return fn()(e.d, SIZE_MAX, e.s, SIZE_MAX); }, SEC_ERR_RANGE, kUntouched});
    // The count is one above the largest allowed value and still below the capacity. No overlap is
    // involved, so the range error has to come from the size.
    t.push_back({name, "capacity SIZE_MAX, count 2^31, ranges far apart", nullptr,
                 [fn](Env &e) { return fn()(e.d, SIZE_MAX, e.s, k2p31); }, SEC_ERR_RANGE, kUntouched});
    // Adding `SIZE_MAX` to an address gives the address minus 1, so an end computed that way lies
    // below its start and could hide the overlap. The expected answer is the range error with
    // nothing written.
    t.push_back({name, "huge count with the source just below, where an end address wraps", nullptr,
                 [fn](Env &e) { return fn()(e.d + 32, SIZE_MAX, e.d, SIZE_MAX); }, SEC_ERR_RANGE, kUntouched});
    // The source is bytes 4 to 19 and the target bytes 0 to 15. A move leaves 4 to 19 at the start
    // and keeps the bytes from 16 on; a copy is refused and clears the whole capacity of 32.
    t.push_back({name, "overlap forward", Numbered, [fn](Env &e) { return fn()(e.d, 32, e.d + 4, 16); },
                 move ? SEC_OK : SEC_ERR_OVERLAP_RESET,
                 move ? std::vector<Change> {At(0, NumberedBytes(4, 16))} : std::vector<Change> {Zeros(0, 32)}});
    // The target is bytes 4 to 19 and the source 0 to 15, so copying upwards byte by byte would
    // read bytes already overwritten. On refusal the clearing starts at the destination passed,
    // offset 4, and ends at offset 35.
    t.push_back({name, "overlap backward", Numbered, [fn](Env &e) { return fn()(e.d + 4, 32, e.d, 16); },
                 move ? SEC_OK : SEC_ERR_OVERLAP_RESET,
                 move ? std::vector<Change> {At(4, NumberedBytes(0, 16))} : std::vector<Change> {Zeros(4, 32)}});
    // Equal pointers are not treated as an overlap error, even by the routines that refuse other
    // overlaps.
    t.push_back({name, "onto itself", Numbered, [fn](Env &e) { return fn()(e.d, 32, e.d, 16); }, SEC_OK,
                 kUntouched});
    // The source ends at byte 15 and the target begins at 16. They touch and share no byte, so a
    // bound that is off by one in the overlap check would fail this case. Capacity and count are
    // equal as well.
    t.push_back({name, "adjacent, not overlapping", Numbered, [fn](Env &e) { return fn()(e.d + 16, 16, e.d, 16); },
                 SEC_OK, {At(16, NumberedBytes(0, 16))}});
    // Exactly the last 40 readable bytes are copied, so a routine that reads ahead past its count
    // faults.
    t.push_back({name, "source ending at an inaccessible page", nullptr,
                 [fn](Env &e) { return fn()(e.d, kRoom, e.uEnd - 40, 40); }, SEC_OK, {At(0, Bytes(40, 'u'))}});
    // The count equals the capacity, which is allowed for raw memory since no terminator is added;
    // the zero at the end comes from the source.
    t.push_back({name, "destination filled up to its inaccessible page", nullptr,
                 [fn](Env &e) { return fn()(e.d, kRoom, e.s, kRoom); }, SEC_OK,
                 {At(0, SourceBytes())}});
}

// Same layout as the copy cases with one more difference besides the missing source: when the
// count is too large, the capacity is filled with the requested byte and not with zeros.
void AddFillCases(std::vector<Case> &t, const char *name, bool tc)
{
    auto fn = [name] { return Fn<FillFn>(name); };
    const long long aboveMaxResult = tc ? SEC_OK : SEC_ERR_RANGE;
    const std::vector<Change> aboveMaxChanges = tc ? std::vector<Change> {At(0, "ZZZZ")} : kUntouched;
    t.push_back({name, "null destination", nullptr, [fn](Env &) { return fn()(nullptr, 8, 'Z', 4); },
                 SEC_ERR_INVALID, kUntouched});
    // Filling nothing into nothing succeeds, whereas the next case shows that a single byte is
    // already too much.
    t.push_back({name, "capacity 0, count 0", nullptr, [fn](Env &e) { return fn()(e.d, 0, 'Z', 0); }, SEC_OK,
                 kUntouched});
    t.push_back({name, "capacity 0, count 1", nullptr, [fn](Env &e) { return fn()(e.d, 0, 'Z', 1); }, SEC_ERR_RANGE,
                 kUntouched});
    t.push_back({name, "capacity SIZE_MAX", nullptr, [fn](Env &e) { return fn()(e.d, SIZE_MAX, 'Z', 4); },
                 aboveMaxResult, aboveMaxChanges});
    t.push_back({name, "capacity 2^31", nullptr, [fn](Env &e) { return fn()(e.d, k2p31, 'Z', 4); }, aboveMaxResult,
                 aboveMaxChanges});
    t.push_back({name, "capacity 2^31 - 1", nullptr, [fn](Env &e) { return fn()(e.d, k2p31m1, 'Z', 4); }, SEC_OK,
                 {At(0, "ZZZZ")}});
    // The routine reports a range error and still fills the 64 bytes it was told about with 'Z'.
    for (size_t count : {SIZE_MAX, k2p31, k2p31m1}) {
        t.push_back({name, "count " + std::to_string(count) + " above the capacity", nullptr,
                     [fn, count](Env &e) { return fn()(e.d, kRoom, 'Z', count); }, SEC_ERR_RANGE_RESET,
                     {At(0, Bytes(kRoom, 'Z'))}});
    }
    // The capacity itself is beyond the limit, so not even a partial fill is expected, unlike the
    // cases above with a true capacity.
    t.push_back({name, "capacity and count SIZE_MAX", nullptr, [fn](Env &e) { return fn()(e.d, SIZE_MAX, 0, SIZE_MAX); },
                 SEC_ERR_RANGE, kUntouched});
    t.push_back({name, "capacity SIZE_MAX, count 2^31", nullptr, [fn](Env &e) { return fn()(e.d, SIZE_MAX, 0, k2p31); },
                 SEC_ERR_RANGE, kUntouched});
    // Only the low byte of the value is used: 0x1FF becomes 0xFF. Capacity and count both reach
    // the end of the area, so one byte more would fault.
    t.push_back({name, "filled up to its inaccessible page", nullptr,
                 [fn](Env &e) { return fn()(e.d, kRoom, 0x1FF, kRoom); }, SEC_OK, {At(0, Bytes(kRoom, '\xFF'))}});
}

using WideCopyFn = int (*)(wchar_t *, size_t, const wchar_t *, size_t);

// Capacities and counts are in elements here, while the changes stay in bytes, so a capacity of 4
// clears 16 bytes and offset 4 is element 1.
void AddWideCopyCases(std::vector<Case> &t, const char *name, bool move)
{
    auto fn = [name] { return Fn<WideCopyFn>(name); };
    // Two elements without a terminator, 8 bytes, because these routines copy memory and add
    // nothing.
    const std::string first2 = std::string(reinterpret_cast<const char *>(L"AB"), 2 * sizeof(wchar_t));
    t.push_back({name, "null destination within the capacity", nullptr,
                 [fn](Env &e) { return fn()(nullptr, 4, e.sw, 2); }, SEC_ERR_INVALID, kUntouched});
    // Differs from the case before only in the count, 5 against a capacity of 4. The range error
    // is expected although the pointer is null, which fixes the order in which the two faults are
    // judged.
    t.push_back({name, "null destination, count above the capacity", nullptr,
                 [fn](Env &e) { return fn()(nullptr, 4, e.sw, 5); }, SEC_ERR_RANGE, kUntouched});
    t.push_back({name, "null source", nullptr, [fn](Env &e) { return fn()(e.dw, 4, nullptr, 2); },
                 SEC_ERR_INVALID_RESET, {Zeros(0, 16)}});
    // 0x20000000 elements of 4 bytes are 2^31 bytes, the first size beyond 2^31 - 1. The larger
    // values would also wrap or overflow when multiplied by 4 in 32 bits.
    for (size_t cap : {size_t {0}, size_t {0x20000000}, k2p31m1, k2p31, SIZE_MAX}) {
        t.push_back({name, "capacity " + std::to_string(cap), nullptr,
                     [fn, cap](Env &e) { return fn()(e.dw, cap, e.sw, 2); }, SEC_ERR_RANGE, kUntouched});
    }
    // 0x1FFFFFFF elements are 2147483644 bytes, still within 2^31 - 1, so this is the last
    // capacity accepted.
    t.push_back({name, "capacity at the limit", nullptr, [fn](Env &e) { return fn()(e.dw, 0x1FFFFFFF, e.sw, 2); },
                 SEC_OK, {At(0, first2)}});
    // 0x40000000 elements are 2^32 bytes, which is 0 in 32-bit arithmetic, so the count has to be
    // compared before it is turned into bytes of that width. 0x1FFFFFFF is a valid size and fails
    // only against the capacity of 16.
    for (size_t count : {SIZE_MAX, k2p31, size_t {0x40000000}, size_t {0x1FFFFFFF}}) {
        t.push_back({name, "count " + std::to_string(count) + " above the capacity", nullptr,
                     [fn, count](Env &e) { return fn()(e.dw, kWideRoom, e.sw, count); }, SEC_ERR_RANGE_RESET,
                     {Zeros(0, kRoom)}});
    }
    // The source starts one element, 4 bytes, further on, so the bytes expected are those of the
    // narrow forward case: 4 to 19 moved to 0, or 8 elements cleared.
    t.push_back({name, "overlap forward", Numbered, [fn](Env &e) { return fn()(e.dw, 8, e.dw + 1, 4); },
                 move ? SEC_OK : SEC_ERR_OVERLAP_RESET,
                 move ? std::vector<Change> {At(0, NumberedBytes(4, 16))} : std::vector<Change> {Zeros(0, 32)}});
    // The destination starts at element 1. Refusal clears 8 elements from there, bytes 4 to 35.
    t.push_back({name, "overlap backward", Numbered, [fn](Env &e) { return fn()(e.dw + 1, 8, e.dw, 4); },
                 move ? SEC_OK : SEC_ERR_OVERLAP_RESET,
                 move ? std::vector<Change> {At(4, NumberedBytes(0, 16))} : std::vector<Change> {Zeros(4, 32)}});
    t.push_back({name, "onto itself", Numbered, [fn](Env &e) { return fn()(e.dw, 8, e.dw, 4); }, SEC_OK,
                 kUntouched});
    // Reads the last three elements before the page and writes 12 bytes, without a terminator.
    t.push_back({name, "source ending at an inaccessible page", nullptr,
                 [fn](Env &e) { return fn()(e.dw, kWideRoom, e.uwEnd - 3, 3); }, SEC_OK,
                 {At(0, std::string(reinterpret_cast<const char *>(L"uuu"), 12))}});
}

std::vector<Case> MemoryCases()
{
    // The two flags passed below are `move` and `tc`; the variants of one routine share their
    // whole set of calls and differ only in what is expected of them.
    std::vector<Case> t;
    AddCopyCases(t, "memcpy_s", false, false);
    AddCopyCases(t, "memcpy_sOptAsm", false, false);
    AddCopyCases(t, "memcpy_sOptTc", false, true);
    AddCopyCases(t, "memmove_s", true, false);
    AddFillCases(t, "memset_s", false);
    AddFillCases(t, "memset_sOptAsm", false);
    AddFillCases(t, "memset_sOptTc", true);
    AddWideCopyCases(t, "wmemcpy_s", false);
    AddWideCopyCases(t, "wmemmove_s", true);
    // The text cannot be expressed through `Where`, since it does not lie in the destination, so
    // the comparison is made in the child and reduced to 1 for a match.
    t.push_back({"GetKxGuardexVersion", "null version", nullptr,
                 [](Env &) { return std::strcmp(FN(GetKxGuardexVersion)(nullptr), "1.1.16") == 0 ? 1 : 0; }, 1,
                 kUntouched});
    t.push_back({"GetKxGuardexVersion", "version into the last bytes before an inaccessible page", nullptr,
                 [](Env &e) {
                     // Points at the last two bytes of the destination, so a store wider than an
                     // `unsigned short` would reach the inaccessible page. The expected bytes 10
                     // 05 are the value 0x0510 in little-endian order.
                     auto *v = reinterpret_cast<unsigned short *>(e.d + kRoom - 2);
                     return std::strcmp(FN(GetKxGuardexVersion)(v), "1.1.16") == 0 ? 1 : 0;
                 },
                 1, {At(kRoom - 2, std::string("\x10\x05", 2))}});
    return t;
}

// ---------------------------------------------------------------------------
// String routines.

void Abcdefg(Env &e)
{
    // Seven letters with the terminator at offset 7 and filler behind it. The offsets 7 and 8 in
    // the overlap cases refer to this layout.
    e.Put(0, Str("abcdefg"));
}
void WideAbcdefg(Env &e)
{
    // The wide terminator is element 7, which is bytes 28 to 31.
    e.Put(0, Wide(L"abcdefg"));
}

std::vector<Case> StringCases()
{
    std::vector<Case> t;
    // The checks every destination-and-capacity routine shares; `call` gets
    // the capacity and its result for each.
    struct Sizes {
        const char *name;
        // The capacity is the only thing that varies; the source and the count are fixed to "abc"
        // and 3, so all of these calls have the same outcome when they succeed.
        std::function<long long(Env &, size_t)> call;
        // Decides the unit of the capacity and with it the limit: elements up to 0x1FFFFFFF, or
        // bytes up to 2^31 - 1.
        bool wide;
    };
    const std::vector<Sizes> sized = {
        {"strcpy_s", [](Env &e, size_t n) { return FN(strcpy_s)(e.dc, n, "abc"); }, false},
        {"strncpy_s", [](Env &e, size_t n) { return FN(strncpy_s)(e.dc, n, "abc", 3); }, false},
        {"strcat_s", [](Env &e, size_t n) { return FN(strcat_s)(e.dc, n, "abc"); }, false},
        {"strncat_s", [](Env &e, size_t n) { return FN(strncat_s)(e.dc, n, "abc", 3); }, false},
        {"strcpy_error", [](Env &e, size_t n) { return FN(strcpy_error)(e.dc, n, "abc"); }, false},
        {"strncpy_error", [](Env &e, size_t n) { return FN(strncpy_error)(e.dc, n, "abc", 3); }, false},
        {"wcscpy_s", [](Env &e, size_t n) { return FN(wcscpy_s)(e.dw, n, L"abc"); }, true},
        {"wcsncpy_s", [](Env &e, size_t n) { return FN(wcsncpy_s)(e.dw, n, L"abc", 3); }, true},
        {"wcscat_s", [](Env &e, size_t n) { return FN(wcscat_s)(e.dw, n, L"abc"); }, true},
        {"wcsncat_s", [](Env &e, size_t n) { return FN(wcsncat_s)(e.dw, n, L"abc", 3); }, true},
    };
    for (const Sizes &r : sized) {
        // A copy of the function, since the cases run after `sized` is gone.
        auto call = r.call;
        // The two `_error` routines report which error a copy would meet. On success they copy
        // nothing, so their destination is expected to keep its contents.
        const bool classifier = std::strstr(r.name, "_error") != nullptr;
        // Puts an empty string into the destination. The append routines then begin at offset 0
        // and produce the same "abc" as the copy routines, which lets one expectation serve both.
        // Without it they would find no terminator in the filler.
        auto empty = [wide = r.wide](Env &e) { wide ? e.Put(0, Wide(L"")) : e.Put(0, Str("")); };
        // The middle value is the first capacity beyond the limit: 0x20000000 elements for wide
        // text, 2^31 bytes for narrow text. None of the three may lead to a write, not even of a
        // single terminator.
        for (size_t n : {size_t {0}, r.wide ? size_t {0x20000000} : k2p31m1 + 1, SIZE_MAX}) {
            t.push_back({r.name, "capacity " + std::to_string(n), empty, [call, n](Env &e) { return call(e, n); },
                         SEC_ERR_RANGE, kUntouched});
        }
        // The largest capacity each accepts, with a short string: done, or
        // classified as fine.
        const size_t largest = r.wide ? 0x1FFFFFFF : k2p31m1;
        // Only the four characters of "abc" with its terminator change, although the capacity
        // claims far more than the 64 bytes that exist.
        std::vector<Change> done = classifier ? kUntouched
                                              : std::vector<Change> {r.wide ? At(0, Wide(L"abc")) : At(0, Str("abc"))};
        t.push_back({r.name, "the largest capacity", empty, [call, largest](Env &e) { return call(e, largest); },
                     SEC_OK, done});
    }
    // Null pointers, each routine on its own.
    t.push_back({"strcpy_s", "null destination", nullptr, [](Env &e) { return FN(strcpy_s)(nullptr, 8, e.s); },
                 SEC_ERR_INVALID, kUntouched});
    // Only the first character is cleared here, unlike `memcpy_s`, which clears the whole capacity
    // for the same mistake.
    t.push_back({"strcpy_s", "null source", nullptr, [](Env &e) { return FN(strcpy_s)(e.dc, 8, nullptr); },
                 SEC_ERR_INVALID_RESET, kFirstCleared});
    // Source and capacity are both 32, so the scan reads all 32 characters, finds no terminator
    // and has to give up before reading a 33rd.
    t.push_back({"strcpy_s", "unterminated source ending at an inaccessible page", nullptr,
                 [](Env &e) { return FN(strcpy_s)(e.dc, 32, e.uEnd - 32); }, SEC_ERR_RANGE_RESET, kFirstCleared});
    // 13 is no multiple of 4 or 8, so a scan that reads several characters at once is left with a
    // remainder directly before the page.
    t.push_back({"strcpy_s", "unterminated source, the scan bounded short of the page", nullptr,
                 [](Env &e) { return FN(strcpy_s)(e.dc, 13, e.uEnd - 13); }, SEC_ERR_RANGE_RESET, kFirstCleared});
    // The destination starts inside the source string. The character cleared is at the destination
    // passed, offset 1, so the source is cut after its first letter.
    t.push_back({"strcpy_s", "overlap forward", Abcdefg, [](Env &e) { return FN(strcpy_s)(e.dc + 1, 10, e.dc); },
                 SEC_ERR_OVERLAP_RESET, {Zeros(1, 1)}});
    t.push_back({"strcpy_s", "overlap backward", Abcdefg, [](Env &e) { return FN(strcpy_s)(e.dc, 10, e.dc + 2); },
                 SEC_ERR_OVERLAP_RESET, kFirstCleared});
    // Copying a string to its own place is accepted as already done.
    t.push_back({"strcpy_s", "onto itself", Abcdefg, [](Env &e) { return FN(strcpy_s)(e.dc, 10, e.dc); }, SEC_OK,
                 kUntouched});
    // The source occupies offsets 0 to 7 including its terminator, so a destination at 7 shares
    // one byte with it. The clearing does happen, but it writes a zero over a zero, which is why
    // no change is listed.
    t.push_back({"strcpy_s", "destination at the source's terminator", Abcdefg,
                 [](Env &e) { return FN(strcpy_s)(e.dc + 7, 16, e.dc); }, SEC_ERR_OVERLAP_RESET, kUntouched});
    // One byte further than the case above and nothing is shared: the copy goes to offsets 8 to
    // 15.
    t.push_back({"strcpy_s", "destination just past the terminator", Abcdefg,
                 [](Env &e) { return FN(strcpy_s)(e.dc + 8, 16, e.dc); }, SEC_OK, {At(8, Str("abcdefg"))}});
    // 63 letters and the terminator fill the 64 bytes exactly, so the last write is the last one
    // possible before the page.
    t.push_back({"strcpy_s", "a string filling the destination up to its page", nullptr,
                 [](Env &e) { return FN(strcpy_s)(e.dc, kRoom, e.s); }, SEC_OK,
                 {At(0, SourceBytes())}});

    t.push_back({"strncpy_s", "null destination", nullptr,
                 [](Env &e) { return FN(strncpy_s)(nullptr, 8, e.s, 3); }, SEC_ERR_INVALID, kUntouched});
    t.push_back({"strncpy_s", "null source", nullptr, [](Env &e) { return FN(strncpy_s)(e.dc, 8, nullptr, 3); },
                 SEC_ERR_INVALID_RESET, kFirstCleared});
    // Both counts are above the largest accepted one. The destination and its capacity are good,
    // so the first character is cleared.
    for (size_t count : {SIZE_MAX, k2p31}) {
        t.push_back({"strncpy_s", "count " + std::to_string(count), nullptr,
                     [count](Env &e) { return FN(strncpy_s)(e.dc, 8, e.s, count); }, SEC_ERR_RANGE_RESET,
                     kFirstCleared});
    }
    // The source has 63 letters and the capacity is 8, so the text does not fit however large the
    // count is.
    t.push_back({"strncpy_s", "count 2^31 - 1, source longer than the capacity", nullptr,
                 [](Env &e) { return FN(strncpy_s)(e.dc, 8, e.s, k2p31m1); }, SEC_ERR_RANGE_RESET, kFirstCleared});
    // The count ends the reading after 16 characters, so the missing terminator does no harm; the
    // routine adds its own as the 17th.
    t.push_back({"strncpy_s", "unterminated source cut at the count, before its page", nullptr,
                 [](Env &e) { return FN(strncpy_s)(e.dc, kRoom, e.uEnd - 16, 16); }, SEC_OK,
                 {At(0, Bytes(16, 'u') + '\0')}});
    // Five letters from offset 0 would reach offset 4, and the destination begins at 2. That is
    // where the cleared character is.
    t.push_back({"strncpy_s", "overlap forward", Abcdefg, [](Env &e) { return FN(strncpy_s)(e.dc + 2, 10, e.dc, 5); },
                 SEC_ERR_OVERLAP_RESET, {Zeros(2, 1)}});
    t.push_back({"strncpy_s", "overlap backward", Abcdefg,
                 [](Env &e) { return FN(strncpy_s)(e.dc, 10, e.dc + 2, 5); }, SEC_ERR_OVERLAP_RESET, kFirstCleared});
    // With equal pointers a smaller count still has an effect: a terminator is set at offset 3 and
    // turns "abcdefg" into "abc", with the letters behind it left in place.
    t.push_back({"strncpy_s", "onto itself, cut short", Abcdefg, [](Env &e) { return FN(strncpy_s)(e.dc, 10, e.dc, 3); },
                 SEC_OK, {Zeros(3, 1)}});
    // The string ends before the count of 10 does, so its terminator at offset 7 belongs to the
    // source range and meets the destination there.
    t.push_back({"strncpy_s", "destination at the source's terminator", Abcdefg,
                 [](Env &e) { return FN(strncpy_s)(e.dc + 7, 16, e.dc, 10); }, SEC_ERR_OVERLAP_RESET, kUntouched});

    t.push_back({"strcat_s", "null destination", nullptr, [](Env &e) { return FN(strcat_s)(nullptr, 8, e.s); },
                 SEC_ERR_INVALID, kUntouched});
    t.push_back({"strcat_s", "null source", Abcdefg, [](Env &e) { return FN(strcat_s)(e.dc, 16, nullptr); },
                 SEC_ERR_INVALID_RESET, kFirstCleared});
    // The filler gives no terminator in all 64 bytes. This counts as an invalid argument and not
    // as a lack of room.
    t.push_back({"strcat_s", "unterminated destination", nullptr, [](Env &e) { return FN(strcat_s)(e.dc, kRoom, "x"); },
                 SEC_ERR_INVALID_RESET, kFirstCleared});
    // The destination uses 7 of its 15 characters, which leaves 8 for the source and its
    // terminator. The scan may read those 8, all 'u', and nothing more, as the page follows.
    t.push_back({"strcat_s", "unterminated source, bounded by the room left", Abcdefg,
                 [](Env &e) { return FN(strcat_s)(e.dc, 15, e.uEnd - 8); }, SEC_ERR_RANGE_RESET, kFirstCleared});
    // Appending would overwrite the terminator that ends the source as well, since both are the
    // same string from offset 3 on.
    t.push_back({"strcat_s", "source inside the destination's string", Abcdefg,
                 [](Env &e) { return FN(strcat_s)(e.dc, 32, e.dc + 3); }, SEC_ERR_OVERLAP_RESET, kFirstCleared});
    // The source is an empty string, yet it shares the byte at offset 7 with the place to append
    // to, and that is enough for the overlap error.
    t.push_back({"strcat_s", "source at the destination's terminator", Abcdefg,
                 [](Env &e) { return FN(strcat_s)(e.dc, 32, e.dc + 7); }, SEC_ERR_OVERLAP_RESET, kFirstCleared});
    // The result would need 7 + 7 + 1 = 15 characters and the capacity is 32. Still the range
    // error is expected here, not the overlap error that a source starting further inside gives.
    t.push_back({"strcat_s", "onto itself", Abcdefg, [](Env &e) { return FN(strcat_s)(e.dc, 32, e.dc); },
                 SEC_ERR_RANGE_RESET, kFirstCleared});
    // 7 letters are there and the source from `s + 7` adds 56 letters and a terminator, so 7 + 57
    // = 64 bytes. The appended text continues the alphabet with 'h', and the last byte lies
    // directly before the page.
    t.push_back({"strcat_s", "result ends at the destination's page", Abcdefg,
                 [](Env &e) { return FN(strcat_s)(e.dc, kRoom, e.s + 7); }, SEC_OK,
                 {At(7, SourceBytes().substr(7))}});

    t.push_back({"strncat_s", "null destination", nullptr,
                 [](Env &e) { return FN(strncat_s)(nullptr, 8, e.s, 2); }, SEC_ERR_INVALID, kUntouched});
    t.push_back({"strncat_s", "null source", Abcdefg, [](Env &e) { return FN(strncat_s)(e.dc, 16, nullptr, 2); },
                 SEC_ERR_INVALID_RESET, kFirstCleared});
    // The first letters are lost too: on failure the append routines clear the destination's
    // start, not the place where the new text would begin.
    for (size_t count : {SIZE_MAX, k2p31}) {
        t.push_back({"strncat_s", "count " + std::to_string(count), Abcdefg,
                     [count](Env &e) { return FN(strncat_s)(e.dc, 16, e.s, count); }, SEC_ERR_RANGE_RESET,
                     kFirstCleared});
    }
    // Seven characters are used, so 9 of the 16 are left for a source of 63 letters.
    t.push_back({"strncat_s", "count 2^31 - 1, source longer than the room", Abcdefg,
                 [](Env &e) { return FN(strncat_s)(e.dc, 16, e.s, k2p31m1); }, SEC_ERR_RANGE_RESET, kFirstCleared});
    // The four characters end at the page and the count stops the reading there. The result needs
    // 7 + 4 + 1 = 12 of the 16 characters.
    t.push_back({"strncat_s", "unterminated source cut at the count", Abcdefg,
                 [](Env &e) { return FN(strncat_s)(e.dc, 16, e.uEnd - 4, 4); }, SEC_OK, {At(7, Str("uuuu"))}});
    t.push_back({"strncat_s", "source at the destination's terminator", Abcdefg,
                 [](Env &e) { return FN(strncat_s)(e.dc, 32, e.dc + 7, 3); }, SEC_ERR_OVERLAP_RESET, kFirstCleared});

    t.push_back({"strcpy_error", "null destination", nullptr,
                 [](Env &e) { return FN(strcpy_error)(nullptr, 8, e.s); }, SEC_ERR_INVALID, kUntouched});
    // On an error these routines do write: they clear the first character like the copy they
    // judge. Only the null, zero or oversized destination is left alone.
    t.push_back({"strcpy_error", "null source", nullptr, [](Env &e) { return FN(strcpy_error)(e.dc, 8, nullptr); },
                 SEC_ERR_INVALID_RESET, kFirstCleared});
    // Capacity and source length are both 40, so the scan ends exactly at the page without a
    // terminator.
    t.push_back({"strcpy_error", "unterminated source ending at an inaccessible page", nullptr,
                 [](Env &e) { return FN(strcpy_error)(e.dc, 40, e.uEnd - 40); }, SEC_ERR_RANGE_RESET,
                 kFirstCleared});
    t.push_back({"strncpy_error", "null source", nullptr,
                 [](Env &e) { return FN(strncpy_error)(e.dc, 8, nullptr, 3); }, SEC_ERR_INVALID_RESET,
                 kFirstCleared});
    t.push_back({"strncpy_error", "count SIZE_MAX", nullptr, [](Env &e) { return FN(strncpy_error)(e.dc, 8, e.s, SIZE_MAX); },
                 SEC_ERR_RANGE_RESET, kFirstCleared});
    // The 20 readable characters are all the count allows to be looked at, and they do not fit
    // into 8.
    t.push_back({"strncpy_error", "unterminated source, bounded by the count", nullptr,
                 [](Env &e) { return FN(strncpy_error)(e.dc, 8, e.uEnd - 20, 20); }, SEC_ERR_RANGE_RESET,
                 kFirstCleared});

    t.push_back({"wcscpy_s", "null source", nullptr, [](Env &e) { return FN(wcscpy_s)(e.dw, 8, nullptr); },
                 SEC_ERR_INVALID_RESET, kFirstWideCleared});
    t.push_back({"wcscpy_s", "null destination", nullptr, [](Env &e) { return FN(wcscpy_s)(nullptr, 8, e.sw); },
                 SEC_ERR_INVALID, kUntouched});
    t.push_back({"wcscpy_s", "unterminated source ending at an inaccessible page", nullptr,
                 [](Env &e) { return FN(wcscpy_s)(e.dw, 8, e.uwEnd - 8); }, SEC_ERR_RANGE_RESET, kFirstWideCleared});
    // The destination is element 1, so the cleared element is bytes 4 to 7.
    t.push_back({"wcscpy_s", "overlap forward", WideAbcdefg, [](Env &e) { return FN(wcscpy_s)(e.dw + 1, 10, e.dw); },
                 SEC_ERR_OVERLAP_RESET, {Zeros(4, 4)}});
    // The destination is the source's terminator at element 7. Clearing it changes nothing, since
    // it is zero already.
    t.push_back({"wcscpy_s", "destination at the source's terminator", WideAbcdefg,
                 [](Env &e) { return FN(wcscpy_s)(e.dw + 7, 8, e.dw); }, SEC_ERR_OVERLAP_RESET, kUntouched});
    // 15 letters and the terminator are 16 elements, the whole 64 bytes.
    t.push_back({"wcscpy_s", "a string filling the destination up to its page", nullptr,
                 [](Env &e) { return FN(wcscpy_s)(e.dw, kWideRoom, e.sw); }, SEC_OK,
                 {At(0, WideSourceBytes())}});
    t.push_back({"wcsncpy_s", "count SIZE_MAX", nullptr, [](Env &e) { return FN(wcsncpy_s)(e.dw, 8, e.sw, SIZE_MAX); },
                 SEC_ERR_RANGE_RESET, kFirstWideCleared});
    // The first count beyond the wide limit, one more than 0x1FFFFFFF.
    t.push_back({"wcsncpy_s", "count 0x20000000", nullptr,
                 [](Env &e) { return FN(wcsncpy_s)(e.dw, 8, e.sw, 0x20000000); }, SEC_ERR_RANGE_RESET,
                 kFirstWideCleared});
    t.push_back({"wcsncpy_s", "null source", nullptr, [](Env &e) { return FN(wcsncpy_s)(e.dw, 8, nullptr, 2); },
                 SEC_ERR_INVALID_RESET, kFirstWideCleared});
    t.push_back({"wcsncpy_s", "unterminated source cut at the count", nullptr,
                 [](Env &e) { return FN(wcsncpy_s)(e.dw, 8, e.uwEnd - 3, 3); }, SEC_OK, {At(0, Wide(L"uuu"))}});
    t.push_back({"wcsncpy_s", "overlap backward", WideAbcdefg,
                 [](Env &e) { return FN(wcsncpy_s)(e.dw, 10, e.dw + 2, 4); }, SEC_ERR_OVERLAP_RESET,
                 kFirstWideCleared});
    t.push_back({"wcscat_s", "null source", WideAbcdefg, [](Env &e) { return FN(wcscat_s)(e.dw, 10, nullptr); },
                 SEC_ERR_INVALID_RESET, kFirstWideCleared});
    // The filler bytes read as elements are 0xDDDDDDDD, so none of the 16 elements ends the
    // string.
    t.push_back({"wcscat_s", "unterminated destination", nullptr,
                 [](Env &e) { return FN(wcscat_s)(e.dw, kWideRoom, L"x"); }, SEC_ERR_INVALID_RESET,
                 kFirstWideCleared});
    t.push_back({"wcscat_s", "source at the destination's terminator", WideAbcdefg,
                 [](Env &e) { return FN(wcscat_s)(e.dw, 16, e.dw + 7); }, SEC_ERR_OVERLAP_RESET, kFirstWideCleared});
    // Seven of the 11 elements are used and four are left, exactly as many as the source has
    // before its page.
    t.push_back({"wcscat_s", "unterminated source, bounded by the room left", WideAbcdefg,
                 [](Env &e) { return FN(wcscat_s)(e.dw, 11, e.uwEnd - 4); }, SEC_ERR_RANGE_RESET,
                 kFirstWideCleared});
    t.push_back({"wcsncat_s", "count SIZE_MAX", WideAbcdefg,
                 [](Env &e) { return FN(wcsncat_s)(e.dw, 16, e.sw, SIZE_MAX); }, SEC_ERR_RANGE_RESET,
                 kFirstWideCleared});
    // The text goes to element 7, so to byte 28: two characters and a terminator, 12 bytes.
    t.push_back({"wcsncat_s", "unterminated source cut at the count", WideAbcdefg,
                 [](Env &e) { return FN(wcsncat_s)(e.dw, 16, e.uwEnd - 2, 2); }, SEC_OK, {At(28, Wide(L"uu"))}});
    // Even with a count of 2, which would fit, appending a string to itself gives the range error,
    // as it does for `strcat_s`.
    t.push_back({"wcsncat_s", "onto itself", WideAbcdefg, [](Env &e) { return FN(wcsncat_s)(e.dw, 16, e.dw, 2); },
                 SEC_ERR_RANGE_RESET, kFirstWideCleared});

    // Tokenisers: null arguments change nothing; a token ends at the page.
    auto tokens = [](Env &e) { e.Put(0, Str(",,a,b")); };
    t.push_back({"strtok_s", "null delimiters", tokens,
                 [](Env &e) {
                     char *ctx = nullptr;
                     return Where(e, FN(strtok_s)(e.dc, nullptr, &ctx));
                 },
                 0, kUntouched});
    t.push_back({"strtok_s", "null context", tokens, [](Env &e) { return Where(e, FN(strtok_s)(e.dc, ",", nullptr)); },
                 0, kUntouched});
    // With no string and no position saved from an earlier call there is nothing to continue, so
    // the answer is null.
    t.push_back({"strtok_s", "null token and null saved position", tokens,
                 [](Env &e) {
                     char *ctx = nullptr;
                     return Where(e, FN(strtok_s)(nullptr, ",", &ctx));
                 },
                 0, kUntouched});
    t.push_back({"strtok_s", "a token ending at the destination's page", nullptr,
                 [](Env &e) {
                     // The string is made in the call and not in `prepare`, so it is written after
                     // the expected bytes were taken and has to be listed among the changes.
                     std::memset(e.d, 'x', kRoom - 1);
                     e.d[kRoom - 1] = '\0';
                     char *ctx = nullptr;
                     const char *tok = FN(strtok_s)(e.dc, ",", &ctx);
                     // The token starts at the beginning, and the saved position is the terminator
                     // itself, not one past it, so a following call would still begin inside
                     // readable memory.
                     return tok == e.dc && ctx == e.dc + kRoom - 1 ? 1 : 0;
                 },
                 1, {At(0, Bytes(kRoom - 1, 'x') + '\0')}});
    // In ",,a,b" the two leading commas are skipped. The token is at offset 2, which `Where` gives
    // as 3, and the comma behind it at offset 3 is replaced by a terminator.
    t.push_back({"strtok_s", "the first token after leading delimiters", tokens,
                 [](Env &e) {
                     char *ctx = nullptr;
                     return Where(e, FN(strtok_s)(e.dc, ",", &ctx));
                 },
                 3, {Zeros(3, 1)}});
    auto wideTokens = [](Env &e) { e.Put(0, Wide(L",,a,b")); };
    t.push_back({"wcstok_s", "null delimiters", wideTokens,
                 [](Env &e) {
                     wchar_t *ctx = nullptr;
                     return Where(e, FN(wcstok_s)(e.dw, nullptr, &ctx));
                 },
                 0, kUntouched});
    t.push_back({"wcstok_s", "null context", wideTokens,
                 [](Env &e) { return Where(e, FN(wcstok_s)(e.dw, L",", nullptr)); }, 0, kUntouched});
    t.push_back({"wcstok_s", "null token and null saved position", wideTokens,
                 [](Env &e) {
                     wchar_t *ctx = nullptr;
                     return Where(e, FN(wcstok_s)(nullptr, L",", &ctx));
                 },
                 0, kUntouched});
    // The token is element 2, at byte 8, so `Where` gives 9; the comma at element 3 is bytes 12 to
    // 15 and is cleared whole.
    t.push_back({"wcstok_s", "the first token", wideTokens,
                 [](Env &e) {
                     wchar_t *ctx = nullptr;
                     return Where(e, FN(wcstok_s)(e.dw, L",", &ctx));
                 },
                 9, {Zeros(12, 4)}});

    // gets_s reads standard input; the child's is a pipe.
    for (size_t n : {size_t {0}, k2p31, SIZE_MAX}) {
        // The line is waiting in standard input, so the null result comes from the capacity and
        // not from missing input.
        t.push_back({"gets_s", "capacity " + std::to_string(n), [](Env &) { StdinFrom("line\n"); },
                     [n](Env &e) { return Where(e, FN(gets_s)(e.dc, n)); }, 0, kUntouched});
    }
    t.push_back({"gets_s", "null buffer", [](Env &) { StdinFrom("line\n"); },
                 [](Env &e) { return Where(e, FN(gets_s)(nullptr, 8)); }, 0, kUntouched});
    // Both characters of the line end are zeroed: offset 4 for the carriage return and 5 for the
    // newline, followed by the terminator at 6. The result 1 is a pointer to the start of the
    // destination.
    t.push_back({"gets_s", "the largest capacity, a short line", [](Env &) { StdinFrom("line\r\n"); },
                 [](Env &e) { return Where(e, FN(gets_s)(e.dc, k2p31m1)); }, 1, {At(0, std::string("line\0\0\0", 7))}});
    // A line that is too long is not an error here: the first 63 characters are kept and the
    // destination is returned.
    t.push_back({"gets_s", "a megabyte line into 64 bytes", [](Env &) { StdinFrom(Megabyte() + "\n"); },
                 [](Env &e) { return Where(e, FN(gets_s)(e.dc, kRoom)); }, 1, {At(0, Bytes(kRoom - 1, 'x') + '\0')}});
    // At the end of the input nothing is stored, not even an empty string, so a caller can tell
    // this only by the null result.
    t.push_back({"gets_s", "end of input", [](Env &) { StdinFrom(""); },
                 [](Env &e) { return Where(e, FN(gets_s)(e.dc, kRoom)); }, 0, kUntouched});
    return t;
}

// ---------------------------------------------------------------------------
// Formatted output.

std::vector<Case> OutputCases()
{
    std::vector<Case> t;
    // Capacity checks of the narrow routines, each through its own symbol:
    // refused with nothing written; the largest capacity works.
    struct Narrow {
        const char *name;
        // The format varies and the argument is always 42. Formats that take no `int` are refused
        // or ignore it.
        std::function<long long(Env &, size_t, const char *)> call;
    };
    // The two routines with a separate count get 40, which is below the real room and above the
    // length of all the short outputs here, so it does not influence the results.
    const std::vector<Narrow> narrow = {
        {"sprintf_s", [](Env &e, size_t n, const char *f) { return FN(sprintf_s)(e.dc, n, f, 42); }},
        {"vsprintf_s", [](Env &e, size_t n, const char *f) { return WithList(LIST(FN(vsprintf_s)(e.dc, n, f, ap)), 42); }},
        {"snprintf_s", [](Env &e, size_t n, const char *f) { return FN(snprintf_s)(e.dc, n, 40, f, 42); }},
        {"vsnprintf_s",
         [](Env &e, size_t n, const char *f) { return WithList(LIST(FN(vsnprintf_s)(e.dc, n, 40, f, ap)), 42); }},
        {"snprintf_truncated_s", [](Env &e, size_t n, const char *f) { return FN(snprintf_truncated_s)(e.dc, n, f, 42); }},
        {"vsnprintf_truncated_s",
         [](Env &e, size_t n, const char *f) { return WithList(LIST(FN(vsnprintf_truncated_s)(e.dc, n, f, ap)), 42); }},
    };
    for (const Narrow &r : narrow) {
        auto call = r.call;
        // Not even a terminator is written, since the stated size cannot be relied on.
        for (size_t n : {size_t {0}, k2p31, SIZE_MAX}) {
            t.push_back({r.name, "capacity " + std::to_string(n), nullptr,
                         [call, n](Env &e) { return call(e, n, "%d"); }, -1, kUntouched});
        }
        t.push_back({r.name, "the largest capacity", nullptr, [call](Env &e) { return call(e, k2p31m1, "<%d>"); }, 4,
                     {At(0, Str("<42>"))}});
        // Here the capacity is good, so the failure leaves an empty string behind.
        t.push_back({r.name, "null format", nullptr, [call](Env &e) { return call(e, kRoom, nullptr); }, -1,
                     kFirstCleared});
        // The text before the %n is written, then the first character cleared.
        t.push_back({r.name, "%n", nullptr, [call](Env &e) { return call(e, kRoom, "ab%n"); }, -1,
                     {At(0, std::string("\0b", 2))}});
        // The width is INT_MAX. It is refused as a whole before any padding is written, so only
        // the first character changes.
        t.push_back({r.name, "width beyond the limit", nullptr, [call](Env &e) { return call(e, kRoom, "%2147483647d"); },
                     -1, kFirstCleared});
        // 214748370 is refused, while the cases further down accept a width of 214748369. The two
        // values fix where the limit lies.
        t.push_back({r.name, "precision beyond the limit", nullptr,
                     [call](Env &e) { return call(e, kRoom, "%.214748370d"); }, -1, kFirstCleared});
    }
    // Null destinations.
    t.push_back({"sprintf_s", "null destination", nullptr, [](Env &) { return FN(sprintf_s)(nullptr, 8, "%d", 1); }, -1,
                 kUntouched});
    t.push_back({"vsprintf_s", "null destination", nullptr,
                 [](Env &) { return WithList(LIST(FN(vsprintf_s)(nullptr, 8, "%d", ap)), 1); }, -1, kUntouched});
    t.push_back({"snprintf_s", "null destination", nullptr,
                 [](Env &) { return FN(snprintf_s)(nullptr, 8, 7, "%d", 1); }, -1, kUntouched});
    t.push_back({"vsnprintf_s", "null destination", nullptr,
                 [](Env &) { return WithList(LIST(FN(vsnprintf_s)(nullptr, 8, 7, "%d", ap)), 1); }, -1, kUntouched});
    t.push_back({"snprintf_truncated_s", "null destination", nullptr,
                 [](Env &) { return FN(snprintf_truncated_s)(nullptr, 8, "%d", 1); }, -1, kUntouched});
    t.push_back({"vsnprintf_truncated_s", "null destination", nullptr,
                 [](Env &) { return WithList(LIST(FN(vsnprintf_truncated_s)(nullptr, 8, "%d", ap)), 1); }, -1, kUntouched});
    // Counts of snprintf_s.
    for (size_t count : {SIZE_MAX, k2p31, k2p31m1}) {
        // 2^31 - 1 is refused as a count, although it is accepted as a capacity; the next case
        // after this loop takes one less.
        t.push_back({"snprintf_s", "count " + std::to_string(count), nullptr,
                     [count](Env &e) { return FN(snprintf_s)(e.dc, kRoom, count, "%d", 1); }, -1, kFirstCleared});
        t.push_back({"vsnprintf_s", "count " + std::to_string(count), nullptr,
                     [count](Env &e) { return WithList(LIST(FN(vsnprintf_s)(e.dc, kRoom, count, "%d", ap)), 1); }, -1,
                     kFirstCleared});
    }
    // 0x7FFFFFFE is the largest count accepted. The count is far above the capacity of 64, which
    // is no error as long as the output itself fits.
    t.push_back({"snprintf_s", "the largest count, a capacity below it", nullptr,
                 [](Env &e) { return FN(snprintf_s)(e.dc, kRoom, 0x7FFFFFFE, "%d", 1); }, 1, {At(0, Str("1"))}});
    // Huge fields and formats: only what fits is written.
    const std::string spaces63 = Bytes(63, ' ') + '\0';
    const std::string xs63 = Bytes(63, 'x') + '\0';
    // The number stands at the right end of its field, so all that fits is padding: 63 spaces and
    // a terminator. The result is -1, yet the cut text stays in the destination.
    t.push_back({"snprintf_s", "the widest field, cut", nullptr,
                 [](Env &e) { return FN(snprintf_s)(e.dc, kRoom, kRoom - 1, "%214748369d", 7); }, -1,
                 {At(0, spaces63)}});
    // sprintf_s and swprintf_s clear the first character of a cut output;
    // what was written behind it stays.
    t.push_back({"sprintf_s", "the widest field", nullptr,
                 [](Env &e) { return FN(sprintf_s)(e.dc, kRoom, "%214748369d", 7); }, -1,
                 {At(0, std::string(1, '\0') + Bytes(62, ' ') + '\0')}});
    // A negative star width means left alignment with the positive width, so the '7' comes first
    // and the padding follows. This routine returns the number of characters kept, 63, where
    // `snprintf_s` gives -1.
    t.push_back({"snprintf_truncated_s", "the widest star width", nullptr,
                 [](Env &e) { return FN(snprintf_truncated_s)(e.dc, kRoom, "%*d", -214748360, 7); }, 63,
                 {At(0, "7" + Bytes(62, ' ') + '\0')}});
    // `INT_MIN` has no positive counterpart in an `int`, so it cannot be negated like the width
    // above and is refused.
    t.push_back({"snprintf_truncated_s", "a star width of INT_MIN", nullptr,
                 [](Env &e) { return FN(snprintf_truncated_s)(e.dc, kRoom, "%*d", INT_MIN, 7); }, -1,
                 kFirstCleared});
    // "1." and 61 zeros are the 63 characters that fit. The remaining digits are neither stored
    // nor reported in the result.
    t.push_back({"vsnprintf_truncated_s", "the most precise float", nullptr,
                 [](Env &e) { return WithList(LIST(FN(vsnprintf_truncated_s)(e.dc, kRoom, "%.214748011f", ap)), 1.0); }, 63,
                 {At(0, "1." + Bytes(61, '0') + '\0')}});
    // The output is cut after "1." and 61 zeros, and then the '1' is replaced by a zero, so the
    // dot and the digits remain behind an empty string.
    t.push_back({"vsprintf_s", "the most precise long double", nullptr,
                 [](Env &e) { return WithList(LIST(FN(vsprintf_s)(e.dc, kRoom, "%.214743388Lf", ap)), 1.0L); }, -1,
                 {At(0, std::string(1, '\0') + "." + Bytes(61, '0') + '\0')}});
    // The text is used as the format itself and has no conversion in it, so this goes through the
    // copying of plain text.
    t.push_back({"snprintf_s", "a megabyte of literal text", nullptr,
                 [](Env &e) { return FN(snprintf_s)(e.dc, kRoom, kRoom - 1, Megabyte().c_str()); }, -1, {At(0, xs63)}});
    t.push_back({"snprintf_truncated_s", "a megabyte of conversions", nullptr,
                 [](Env &e) { return FN(snprintf_truncated_s)(e.dc, kRoom, MegabyteFormat().c_str()); }, 63,
                 {At(0, PercentDots(kRoom - 1) + '\0')}});
    // The same length as a `%s` argument. 63 letters are written, then the first is cleared, which
    // leaves 62 of them behind it.
    t.push_back({"sprintf_s", "a megabyte of text from a string argument", nullptr,
                 [](Env &e) { return FN(sprintf_s)(e.dc, kRoom, "%s", Megabyte().c_str()); }, -1,
                 {At(0, std::string(1, '\0') + Bytes(62, 'x') + '\0')}});
    // The precision limits how far the argument is read, so it needs no terminator within those 20
    // characters. With the bar the result is 21.
    t.push_back({"snprintf_s", "unterminated string bounded by the precision", nullptr,
                 [](Env &e) { return FN(snprintf_s)(e.dc, kRoom, kRoom - 1, "%.20s|", e.uEnd - 20); }, 21,
                 {At(0, Bytes(20, 'u') + "|" + '\0')}});
    // Each character is read from the place it is written to, so the text comes out unchanged and
    // the length is 7.
    t.push_back({"snprintf_s", "the destination as its own argument", Abcdefg,
                 [](Env &e) { return FN(snprintf_s)(e.dc, kRoom, kRoom - 1, "%s", e.dc); }, 7, kUntouched});
    // Writing the 'x' overwrites the first letter before `%s` reads it, so the contents are not
    // fixed by the case. What is fixed is the result, 1 + 26 = 27, and that nothing outside the
    // destination changes.
    t.push_back({"sprintf_s", "the destination's text shifted by one, into itself", [](Env &e) {
                     e.Put(0, Str("abcdefghijklmnopqrstuvwxyz"));
                 },
                 [](Env &e) { return FN(sprintf_s)(e.dc, kRoom, "x%s", e.dc); }, 27, {Anything(0, kRoom)}});

    // Wide routines.
    auto wideCall = [](Env &e, size_t n, const wchar_t *f) { return FN(swprintf_s)(e.dw, n, f, 42); };
    // Counterpart of `wideCall` through an argument list, with the same parameters, so that one
    // loop can drive both.
    auto wideVCall = [](Env &e, size_t n, const wchar_t *f) { return WithList(LIST(FN(vswprintf_s)(e.dw, n, f, ap)), 42); };
    // The lambdas have different types; wrapping each in the same `std::function` type gives the
    // two pairs one type, which the list in braces needs.
    for (auto [name, call] : {std::make_pair("swprintf_s", std::function<long long(Env &, size_t, const wchar_t *)>(wideCall)),
                              std::make_pair("vswprintf_s", std::function<long long(Env &, size_t, const wchar_t *)>(wideVCall))}) {
        for (size_t n : {size_t {0}, size_t {0x20000000}, k2p31, SIZE_MAX}) {
            // `call = call` makes a copy under the same name, because a structured binding cannot
            // be captured directly in C++17.
            t.push_back({name, "capacity " + std::to_string(n), nullptr,
                         [call = call, n](Env &e) { return call(e, n, L"%d"); }, -1, kUntouched});
        }
        t.push_back({name, "the largest capacity", nullptr,
                     [call = call](Env &e) { return call(e, 0x1FFFFFFF, L"<%d>"); }, 4, {At(0, Wide(L"<42>"))}});
        t.push_back({name, "null format", nullptr, [call = call](Env &e) { return call(e, kWideRoom, nullptr); }, -1,
                     kFirstWideCleared});
        // No text stands in front of the `%n`, unlike in the narrow case, so the cleared first
        // element is the only change.
        t.push_back({name, "%n", nullptr, [call = call](Env &e) { return call(e, kWideRoom, L"%n"); }, -1,
                     kFirstWideCleared});
        t.push_back({name, "width beyond the limit", nullptr,
                     [call = call](Env &e) { return call(e, kWideRoom, L"%2147483647d"); }, -1, kFirstWideCleared});
        // The three changes overlap on purpose: anything is allowed in the 64 bytes, then the
        // first element and the last one are required to be zero. The first is cleared because the
        // output was cut, and the last is its terminator.
        t.push_back({name, "the widest field", nullptr,
                     [call = call](Env &e) { return call(e, kWideRoom, L"%214748369d"); }, -1,
                     {Anything(0, kRoom), Zeros(0, 4), Zeros(kRoom - 4, 4)}});
    }
    t.push_back({"swprintf_s", "null destination", nullptr, [](Env &) { return FN(swprintf_s)(nullptr, 8, L"%d", 1); },
                 -1, kUntouched});
    t.push_back({"vswprintf_s", "null destination", nullptr,
                 [](Env &) { return WithList(LIST(FN(vswprintf_s)(nullptr, 8, L"%d", ap)), 1); }, -1, kUntouched});
    t.push_back({"swprintf_s", "the most precise float", nullptr,
                 [](Env &e) { return FN(swprintf_s)(e.dw, kWideRoom, L"%.214748011e", 2.0); }, -1,
                 {Anything(0, kRoom), Zeros(0, 4), Zeros(kRoom - 4, 4)}});
    t.push_back({"swprintf_s", "a megabyte of conversions", nullptr,
                 [](Env &e) { return FN(swprintf_s)(e.dw, kWideRoom, WideMegabyteFormat().c_str()); }, -1,
                 {Anything(0, kRoom), Zeros(0, 4), Zeros(kRoom - 4, 4)}});
    // The precision counts elements, and the five that can be read are the last before the page.
    t.push_back({"vswprintf_s", "unterminated wide string bounded by the precision", nullptr,
                 [](Env &e) { return WithList(LIST(FN(vswprintf_s)(e.dw, kWideRoom, L"%.5ls", ap)), e.uwEnd - 5); }, 5,
                 {At(0, Wide(L"uuuuu"))}});

    // The engines: a room below 1 (or above the wide limit) and null
    // pointers are refused; nothing is written then.
    for (int room : {0, -1, -100, INT_MIN}) {
        // The engines take the room as a signed `int`, so negative values are possible. If one
        // were converted to an unsigned size it would look enormous, and the 20 characters of the
        // format would be written.
        t.push_back({"SecVsnprintfImpl", "room " + std::to_string(room), nullptr,
                     [room](Env &e) { return WithList(LIST(FN(SecVsnprintfImpl)(e.dc, room, "a twenty-char format", ap))); },
                     -1, kUntouched});
        t.push_back({"SecVswprintfImpl", "room " + std::to_string(room), nullptr,
                     [room](Env &e) { return WithList(LIST(FN(SecVswprintfImpl)(e.dw, room, L"a twenty-char format", ap))); },
                     -1, kUntouched});
    }
    // The wide engine has the same limit of 0x1FFFFFFF elements as the wide routines.
    t.push_back({"SecVswprintfImpl", "room above the wide limit", nullptr,
                 [](Env &e) { return WithList(LIST(FN(SecVswprintfImpl)(e.dw, 0x20000000, L"abc", ap))); }, -1, kUntouched});
    t.push_back({"SecVsnprintfImpl", "null destination", nullptr,
                 [](Env &) { return WithList(LIST(FN(SecVsnprintfImpl)(nullptr, 8, "abc", ap))); }, -1, kUntouched});
    t.push_back({"SecVsnprintfImpl", "null format", nullptr,
                 [](Env &e) { return WithList(LIST(FN(SecVsnprintfImpl)(e.dc, 8, nullptr, ap))); }, -1, kFirstCleared});
    t.push_back({"SecVswprintfImpl", "null destination", nullptr,
                 [](Env &) { return WithList(LIST(FN(SecVswprintfImpl)(nullptr, 8, L"abc", ap))); }, -1, kUntouched});
    t.push_back({"SecVswprintfImpl", "null format", nullptr,
                 [](Env &e) { return WithList(LIST(FN(SecVswprintfImpl)(e.dw, 8, nullptr, ap))); }, -1, kFirstWideCleared});
    // Room for the terminator alone: an empty string is stored, and the result is the code for a
    // cut output, which differs from the -1 of a refused call.
    t.push_back({"SecVsnprintfImpl", "room 1", nullptr, [](Env &e) { return WithList(LIST(FN(SecVsnprintfImpl)(e.dc, 1, "abc", ap))); },
                 SEC_FMT_TRUNCATED, kFirstCleared});
    // The argument is null, so an engine that did store a count would crash the child and not just
    // return a wrong value.
    t.push_back({"SecVsnprintfImpl", "%n", nullptr,
                 [](Env &e) { return WithList(LIST(FN(SecVsnprintfImpl)(e.dc, kRoom, "%n", ap)), nullptr); }, -1, kFirstCleared});
    // The engine reports the cut with its own code. The case checks the terminator at offset 63
    // and leaves the text in front of it open.
    t.push_back({"SecVsnprintfImpl", "a megabyte of conversions", nullptr,
                 [](Env &e) { return WithList(LIST(FN(SecVsnprintfImpl)(e.dc, kRoom, MegabyteFormat().c_str(), ap))); },
                 SEC_FMT_TRUNCATED, {Anything(0, 63), Zeros(63, 1)}});
    // Left alignment puts the digits first: the 8 characters of "1.000000" and 7 spaces are 15
    // elements or 60 bytes, then comes the terminator at byte 60.
    t.push_back({"SecVswprintfImpl", "the widest float", nullptr,
                 [](Env &e) { return WithList(LIST(FN(SecVswprintfImpl)(e.dw, kWideRoom, L"%-214748369f", ap)), 1.0); },
                 SEC_FMT_TRUNCATED,
                 {At(0, std::string(reinterpret_cast<const char *>(L"1.000000        "), 60)), Zeros(60, 4)}});

    // SecFormatFloat: one float conversion; its buffer checked.
    t.push_back({"SecFormatFloat", "%n after text", nullptr,
                 [](Env &e) {
                     // Would receive the count if `%n` were carried out. The result 99 then fails
                     // the comparison even when the routine returned -1.
                     int x = 0;
                     const int r = FN(SecFormatFloat)(e.dc, kRoom, "ab%n", &x);
                     return x == 0 ? r : 99;
                 },
                 -1, kFirstCleared});
    // The function takes one conversion per call; a second one makes it refuse the whole
    // specification and leave an empty string.
    t.push_back({"SecFormatFloat", "two conversions", nullptr,
                 [](Env &e) { return FN(SecFormatFloat)(e.dc, kRoom, "%f%s", 1.0, "x"); }, -1, kFirstCleared});
    t.push_back({"SecFormatFloat", "a string conversion", nullptr,
                 [](Env &e) { return FN(SecFormatFloat)(e.dc, kRoom, "%s", e.s); }, -1, kFirstCleared});
    // The value passed is a plain `double`, and the routine accepts that only without the 'l',
    // although the standard `printf` allows it.
    t.push_back({"SecFormatFloat", "a size letter that does not match the value", nullptr,
                 [](Env &e) { return FN(SecFormatFloat)(e.dc, kRoom, "%lf", 1.0); }, -1, kFirstCleared});
    t.push_back({"SecFormatFloat", "null buffer", nullptr, [](Env &) { return FN(SecFormatFloat)(nullptr, 8, "%f", 1.0); },
                 -1, kUntouched});
    t.push_back({"SecFormatFloat", "null specification", nullptr,
                 [](Env &e) { return FN(SecFormatFloat)(e.dc, kRoom, nullptr, 1.0); }, -1, kFirstCleared});
    // A buffer size out of range leaves the buffer alone, in contrast to a bad specification with
    // a good buffer, which clears the first character.
    for (size_t n : {size_t {0}, k2p31, SIZE_MAX}) {
        t.push_back({"SecFormatFloat", "buffer size " + std::to_string(n), nullptr,
                     [n](Env &e) { return FN(SecFormatFloat)(e.dc, n, "%f", 1.0); }, -1, kUntouched});
    }
    // The result is the full length, 2 characters for "1." plus 214748011 digits, while the buffer
    // holds the first 63. A caller can compare the result with its buffer size to see that the
    // text was cut.
    t.push_back({"SecFormatFloat", "the most precise double, counted whole", nullptr,
                 [](Env &e) { return FN(SecFormatFloat)(e.dc, kRoom, "%.214748011f", 1.0); }, 214748013,
                 {At(0, "1." + Bytes(61, '0') + '\0')}});
    // `INT_MAX` digits and "1." in front of them make a length that an `int` cannot hold, so the
    // routine fails and does not return a wrapped count.
    t.push_back({"SecFormatFloat", "a count beyond an int", nullptr,
                 [](Env &e) { return FN(SecFormatFloat)(e.dc, kRoom, "%*.*f", INT_MAX, INT_MAX, 1.0); }, -1,
                 kFirstCleared});
    t.push_back({"SecFormatFloat", "a megabyte specification", nullptr,
                 [](Env &e) { return FN(SecFormatFloat)(e.dc, kRoom, MegabyteFormat().c_str(), 1.0); }, -1,
                 kFirstCleared});
    return t;
}

// ---------------------------------------------------------------------------
// Formatted input. A character destination's capacity is an unsigned 32-bit
// argument: 0, 2^31 and all ones (SIZE_MAX as far as it goes) finish the
// scan without a write.

std::vector<Case> InputCases()
{
    std::vector<Case> t;
    const unsigned kHugeCaps[] = {0u, 0x80000000u, 0xFFFFFFFFu};
    // The string routines.
    t.push_back({"sscanf_s", "null buffer", nullptr, [](Env &e) { return FN(sscanf_s)(nullptr, "%s", e.dc, 8u); }, -1,
                 kUntouched});
    t.push_back({"sscanf_s", "null format", nullptr, [](Env &) { return FN(sscanf_s)("abc", nullptr); }, -1,
                 kUntouched});
    // The input ends before the first field, hence -1 and not 0. The destination is still made an
    // empty string, so a caller that ignores the result does not read old contents.
    t.push_back({"sscanf_s", "empty input, a string field", nullptr,
                 [](Env &e) { return FN(sscanf_s)("", "%s", e.dc, 8u); }, -1, kFirstCleared});
    for (unsigned cap : kHugeCaps) {
        t.push_back({"sscanf_s", "string field of capacity " + std::to_string(cap), nullptr,
                     [cap](Env &e) { return FN(sscanf_s)("abc", "%s", e.dc, cap); }, 0, kUntouched});
        // `%c` takes a capacity as well and follows the same rule as `%s`, though it reads a
        // single character.
        t.push_back({"vsscanf_s", "character field of capacity " + std::to_string(cap), nullptr,
                     [cap](Env &e) { return WithList(LIST(FN(vsscanf_s)("abc", "%c", ap)), e.dc, cap); }, 0, kUntouched});
    }
    // Nothing was assigned, so the result is 0. The first character is cleared, and what was
    // already stored behind it is left open.
    t.push_back({"sscanf_s", "a string longer than its destination", nullptr,
                 [](Env &e) { return FN(sscanf_s)(Megabyte().c_str(), "%s", e.dc, static_cast<unsigned>(kRoom)); }, 0,
                 {Anything(1, kRoom - 1), Zeros(0, 1)}});
    t.push_back({"sscanf_s", "a string exactly filling its destination", nullptr,
                 [](Env &e) {
                     // The width stops the field at 63 characters, which with the terminator just
                     // fills the 64 bytes. The rest of the megabyte stays unread and is no error.
                     return FN(sscanf_s)(Megabyte().c_str(), "%63s", e.dc, static_cast<unsigned>(kRoom));
                 },
                 1, {At(0, Bytes(63, 'x') + '\0')}});
    t.push_back({"sscanf_s", "null destination", nullptr,
                 [](Env &) { return FN(sscanf_s)("abc", "%s", static_cast<char *>(nullptr), 8u); }, -1, kUntouched});
    t.push_back({"sscanf_s", "%n into null", nullptr,
                 [](Env &) { return FN(sscanf_s)("abc", "%n", static_cast<int *>(nullptr)); }, -1, kUntouched});
    // On input `%n` is carried out, unlike in the output routines. Three characters were read, so
    // the `int` in the last four bytes becomes 3, and the result stays 0 because `%n` is not
    // counted as a field.
    t.push_back({"sscanf_s", "%n into the destination's last bytes", nullptr,
                 [](Env &e) { return FN(sscanf_s)("abc", "abc%n", reinterpret_cast<int *>(e.d + kRoom - 4)); }, 0,
                 {At(kRoom - 4, std::string("\x03\0\0\0", 4))}});
    t.push_back({"sscanf_s", "width beyond the limit", nullptr,
                 [](Env &e) { return FN(sscanf_s)("abc", "%2147483647s", e.dc, 8u); }, -1, kUntouched});
    t.push_back({"sscanf_s", "a megabyte format", nullptr,
                 [](Env &e) {
                     // White space in a format matches any amount of white space in the input,
                     // including less, so 2^20 spaces match the two in front of 42. The value is
                     // stored as 0x2a in little-endian order.
                     static const std::string format = std::string(1u << 20, ' ') + "%d";
                     return FN(sscanf_s)("  42", format.c_str(), reinterpret_cast<int *>(e.d));
                 },
                 1, {At(0, std::string("\x2a\0\0\0", 4))}});
    // The format ends before the closing bracket. The field is not assigned and its destination
    // becomes an empty string.
    t.push_back({"sscanf_s", "a scan set left open", nullptr,
                 [](Env &e) { return FN(sscanf_s)("abc", "%[abc", e.dc, 8u); }, 0, kFirstCleared});
    t.push_back({"vsscanf_s", "null buffer", nullptr, [](Env &) { return WithList(LIST(FN(vsscanf_s)(nullptr, "%d", ap))); },
                 -1, kUntouched});
    t.push_back({"vsscanf_s", "a megabyte number", nullptr,
                 [](Env &e) {
                     // A number with 2^20 digits still counts as one field read. What is stored is
                     // four bytes of 0xFF, which is -1 as an `int`.
                     static const std::string digits(1u << 20, '9');
                     return WithList(LIST(FN(vsscanf_s)(digits.c_str(), "%d", ap)), reinterpret_cast<int *>(e.d));
                 },
                 1, {At(0, std::string("\xff\xff\xff\xff", 4))}});

    t.push_back({"swscanf_s", "null buffer", nullptr, [](Env &) { return FN(swscanf_s)(nullptr, L"%d"); }, -1,
                 kUntouched});
    t.push_back({"swscanf_s", "null format", nullptr, [](Env &) { return FN(swscanf_s)(L"abc", nullptr); }, -1,
                 kUntouched});
    for (unsigned cap : kHugeCaps) {
        t.push_back({"swscanf_s", "wide string field of capacity " + std::to_string(cap), nullptr,
                     [cap](Env &e) { return FN(swscanf_s)(L"abc", L"%ls", e.dw, cap); }, 0, kUntouched});
    }
    // In elements the limit is reached much earlier than 2^31: 0x20000000 elements are 2^31 bytes.
    t.push_back({"swscanf_s", "wide string field of capacity 0x20000000", nullptr,
                 [](Env &e) { return FN(swscanf_s)(L"abc", L"%ls", e.dw, 0x20000000u); }, 0, kUntouched});
    // 26 letters do not fit into 16 elements. Only the first element is fixed, as zero, and the
    // other 60 bytes are open.
    t.push_back({"swscanf_s", "a string longer than its destination", nullptr,
                 [](Env &e) { return FN(swscanf_s)(L"abcdefghijklmnopqrstuvwxyz", L"%ls", e.dw, 16u); }, 0,
                 {Anything(4, kRoom - 4), Zeros(0, 4)}});
    t.push_back({"vswscanf_s", "empty input", nullptr,
                 [](Env &e) { return WithList(LIST(FN(vswscanf_s)(L"", L"%ls", ap)), e.dw, 16u); }, -1,
                 kFirstWideCleared});
    t.push_back({"vswscanf_s", "%n into null", nullptr,
                 [](Env &) { return WithList(LIST(FN(vswscanf_s)(L"a", L"%n", ap)), static_cast<int *>(nullptr)); }, -1,
                 kUntouched});

    // File streams.
    t.push_back({"fscanf_s", "null stream", nullptr, [](Env &e) { return FN(fscanf_s)(nullptr, "%s", e.dc, 8u); }, -1,
                 kUntouched});
    // The stream is made inside the call, so the file belongs to the child and is gone with it.
    t.push_back({"fscanf_s", "null format", nullptr,
                 [](Env &) { return FN(fscanf_s)(FileWith("abc"), nullptr); }, -1, kUntouched});
    for (unsigned cap : kHugeCaps) {
        t.push_back({"fscanf_s", "string field of capacity " + std::to_string(cap), nullptr,
                     [cap](Env &e) { return FN(fscanf_s)(FileWith("abc"), "%s", e.dc, cap); }, 0, kUntouched});
    }
    // The same outcome as for the string routine, reached through a stream, where the word cannot
    // be measured before it is read.
    t.push_back({"fscanf_s", "a megabyte word into 64 bytes", nullptr,
                 [](Env &e) { return FN(fscanf_s)(FileWith(Megabyte()), "%s", e.dc, static_cast<unsigned>(kRoom)); }, 0,
                 {Anything(1, kRoom - 1), Zeros(0, 1)}});
    t.push_back({"vfscanf_s", "null stream", nullptr, [](Env &) { return WithList(LIST(FN(vfscanf_s)(nullptr, "%d", ap))); },
                 -1, kUntouched});
    t.push_back({"vfscanf_s", "%n into null", nullptr,
                 [](Env &) { return WithList(LIST(FN(vfscanf_s)(FileWith("a"), "%n", ap)), static_cast<int *>(nullptr)); },
                 -1, kUntouched});
    t.push_back({"fwscanf_s", "null stream", nullptr, [](Env &) { return FN(fwscanf_s)(nullptr, L"%d"); }, -1,
                 kUntouched});
    t.push_back({"fwscanf_s", "null format", nullptr, [](Env &) { return FN(fwscanf_s)(FileWithWide(L"abc"), nullptr); },
                 -1, kUntouched});
    // In a wide format a plain `%s` stores narrow characters, so the destination is `dc` and the
    // capacity counts bytes. `%ls` is the form for wide text.
    t.push_back({"fwscanf_s", "string field of capacity 0", nullptr,
                 [](Env &e) { return FN(fwscanf_s)(FileWithWide(L"abc"), L"%s", e.dc, 0u); }, 0, kUntouched});
    t.push_back({"vfwscanf_s", "null stream", nullptr,
                 [](Env &) { return WithList(LIST(FN(vfwscanf_s)(nullptr, L"%d", ap))); }, -1, kUntouched});
    t.push_back({"vfwscanf_s", "string field of capacity 2^31", nullptr,
                 [](Env &e) { return WithList(LIST(FN(vfwscanf_s)(FileWithWide(L"abc"), L"%s", ap)), e.dc, 0x80000000u); }, 0,
                 kUntouched});

    // Standard input: a file.
    auto line = [](Env &) { StdinFrom("abcdefghij 42\n"); };
    t.push_back({"scanf_s", "null format", line, [](Env &) { return FN(scanf_s)(nullptr); }, -1, kUntouched});
    // The child reads its own file as standard input, so what one case leaves unread does not
    // reach the next.
    for (unsigned cap : kHugeCaps) {
        t.push_back({"scanf_s", "string field of capacity " + std::to_string(cap), line,
                     [cap](Env &e) { return FN(scanf_s)("%s", e.dc, cap); }, 0, kUntouched});
    }
    // The word has 10 letters and the capacity is 4, so at most bytes 0 to 3 may change although
    // the area has 64. A write at offset 4 or beyond is reported.
    t.push_back({"scanf_s", "a word longer than its destination", line,
                 [](Env &e) { return FN(scanf_s)("%s", e.dc, 4u); }, 0, {Anything(1, 3), Zeros(0, 1)}});
    t.push_back({"vscanf_s", "null format", line, [](Env &) { return WithList(LIST(FN(vscanf_s)(nullptr, ap))); }, -1,
                 kUntouched});
    // Input is available, so the -1 is due to the null pointer and not to the end of the input.
    t.push_back({"vscanf_s", "%n into null", line,
                 [](Env &) { return WithList(LIST(FN(vscanf_s)("%n", ap)), static_cast<int *>(nullptr)); }, -1, kUntouched});
    t.push_back({"wscanf_s", "null format", line, [](Env &) { return FN(wscanf_s)(nullptr); }, -1, kUntouched});
    t.push_back({"wscanf_s", "wide string field of capacity 0", line,
                 [](Env &e) { return FN(wscanf_s)(L"%ls", e.dw, 0u); }, 0, kUntouched});
    t.push_back({"vwscanf_s", "null format", line, [](Env &) { return WithList(LIST(FN(vwscanf_s)(nullptr, ap))); }, -1,
                 kUntouched});
    // Four elements are 16 bytes: the first four must be zero, the other 12 may hold anything, and
    // everything from byte 16 on keeps its value.
    t.push_back({"vwscanf_s", "a word longer than its destination", line,
                 [](Env &e) { return WithList(LIST(FN(vwscanf_s)(L"%ls", ap)), e.dw, 4u); }, 0,
                 {Anything(4, 12), Zeros(0, 4)}});
    return t;
}

// The engines' own entry points: a stream record is private to the library,
// so a caller can only hand over null or garbage (here: text), and the
// engine refuses both, as it refuses a null format.
std::vector<Case> InputEngineCases()
{
    std::vector<Case> t;
    t.push_back({"SecInputS", "null stream", nullptr,
                 [](Env &e) { return WithList(LIST(FN(SecInputS)(nullptr, "%s", ap)), e.dc, 8u); }, -1, kUntouched});
    t.push_back({"SecInputS", "text for a stream record", nullptr,
                 [](Env &e) {
                     // The letters of `s` serve as the false record. `RunInChild` compares that
                     // area afterwards, so an engine that wrote to the record before refusing it
                     // would be noticed.
                     return WithList(LIST(FN(SecInputS)(reinterpret_cast<SecInputStream *>(e.s), "%s", ap)), e.dc, 8u);
                 },
                 -1, kUntouched});
    t.push_back({"SecInputSW", "null stream", nullptr,
                 [](Env &e) { return WithList(LIST(FN(SecInputSW)(nullptr, L"%ls", ap)), e.dw, 8u); }, -1,
                 kUntouched});
    t.push_back({"SecInputSW", "text for a stream record", nullptr,
                 [](Env &e) {
                     return WithList(LIST(FN(SecInputSW)(reinterpret_cast<SecInputStream *>(e.s), L"%ls", ap)), e.dw,
                                     8u);
                 },
                 -1, kUntouched});
    return t;
}

// ---------------------------------------------------------------------------

// Runs one case in a child; returns "" or what went wrong.
std::string RunInChild(const Case &c)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    // Empties the output buffers before the fork; otherwise the child would hold a copy of pending
    // text that could be printed a second time.
    std::fflush(nullptr);
    // A failed fork gives -1, which passes by the child's branch. The parent then reads an empty
    // pipe and reports the failure when it checks `pid`.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string message;
        {
            // Lives in an inner block so that both environments are torn down before the message
            // is sent; `message` is declared outside because it has to survive them.
            Env e;
            if (c.prepare) {
                c.prepare(e);
            }
            const Env pristine; // the other areas' contents, untouched
            // Taken after `prepare` and before the call, so a change means a difference made by
            // the call. The canary is included and no `Change` can reach it, so it is always
            // compared.
            std::vector<unsigned char> want(e.destArea.data(), e.destArea.data() + kCanary + kRoom);
            std::vector<bool> any(kCanary + kRoom, false);
            for (const Change &ch : c.changes) {
                for (size_t i = 0; i < ch.bytes.size(); ++i) {
                    // `ch.at` counts from the destination, so the canary's 16 bytes are added.
                    // There is no bounds check: an offset plus length above 64 would write past
                    // `want`.
                    want[kCanary + ch.at + i] = static_cast<unsigned char>(ch.bytes[i]);
                    // Assigned for every change and not only when set, so an exact change that
                    // follows an open one makes its bytes compared again.
                    any[kCanary + ch.at + i] = ch.any;
                }
            }
            // If the routine faults here the child dies without a message, and the parent learns
            // of it from the wait status.
            const long long r = c.call(e);
            if (r != c.result) {
                message += "result " + std::to_string(r) + ", expected " + std::to_string(c.result) + "; ";
            }
            // Stops at the first wrong byte, which keeps the message short even when a whole area
            // was overwritten. Index 16 is reported as destination byte 0.
            for (size_t i = 0; i < want.size(); ++i) {
                if (!any[i] && e.destArea.data()[i] != want[i]) {
                    message += (i < kCanary ? "canary byte " + std::to_string(i)
                                            : "destination byte " + std::to_string(i - kCanary)) +
                               " is " + std::to_string(e.destArea.data()[i]) + ", expected " +
                               std::to_string(want[i]) + "; ";
                    break;
                }
            }
            // The sources are compared with those of the second environment, which the call was
            // not given. No case may change them, not even one that fails.
            if (std::memcmp(e.s, pristine.s, kRoom) != 0 || std::memcmp(e.sw, pristine.sw, kRoom) != 0 ||
                std::memcmp(e.u, pristine.u, kRoom) != 0 || std::memcmp(e.uw, pristine.uw, kRoom) != 0) {
                message += "a source was written; ";
            }
        }
        // An empty message is written too; a write of length 0 returns 0 and is not taken for a
        // failure.
        if (write(fds[1], message.data(), message.size()) < 0) {
            _exit(95);
        }
        // Leaves without running the exit handlers or flushing the streams inherited from the test
        // program, which belong to the parent.
        _exit(message.empty() ? 0 : 1);
    }
    // The parent must give up its own writing end, or the loop below would never see the end of
    // the pipe and would wait for ever.
    close(fds[1]);
    std::string message;
    char buf[512];
    ssize_t n;
    // Reads to the end before waiting for the child. In the other order a child blocked on a full
    // pipe and a parent waiting for its exit would hold each other up.
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        message.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return "fork or wait failed";
    }
    // Touching an inaccessible page or calling `abort` ends here, with the signal's number in the
    // message.
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " " + message;
    }
    // Status 1 comes with the child's message. The statuses 93 to 95 mean that the surroundings or
    // the pipe failed, and they are normally reported by number since no message was sent.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return message.empty() ? "exit status " + std::to_string(WEXITSTATUS(status)) : message;
    }
    return "";
}

void RunTable(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        // Ends the whole table when a routine is missing, since the child would otherwise call
        // through a null pointer. An `ASSERT` returns from the function, which therefore has to be
        // `void`.
        ASSERT_NE(ThePlugin().Symbol(c.routine), nullptr) << c.routine << " is not exported";
        const std::string problem = RunInChild(c);
        // Does not stop the loop, so one run shows the problems of all remaining cases.
        EXPECT_EQ(problem, "") << c.routine << ": " << c.what;
    }
}

TEST(HostileArguments, MemoryRoutines)
{
    RunTable(MemoryCases());
}

TEST(HostileArguments, StringRoutines)
{
    RunTable(StringCases());
}

TEST(HostileArguments, FormattedOutput)
{
    RunTable(OutputCases());
}

TEST(HostileArguments, FormattedInput)
{
    RunTable(InputCases());
}

TEST(HostileArguments, InputEnginesCheckTheirStream)
{
    RunTable(InputEngineCases());
}

// Every bounded routine the plug-in exports has hostile calls in the table,
// and the table calls nothing else.
TEST(HostileArguments, TheTableCoversEveryExportedRoutine)
{
    // The expected names are read from the four export lists in the source tree, one name per
    // line, and not from the plug-in.
    std::set<std::string> exported;
    for (const char *family : {"mem", "str", "output", "input"}) {
        std::ifstream list(std::string(R274_SOURCE_DIR) + "/tests/abi/exports/" + family + ".txt");
        // Without this check an unreadable list would silently drop its routines from the
        // comparison or show up as a confusing difference.
        ASSERT_TRUE(list.good()) << family;
        std::string name;
        while (std::getline(list, name)) {
            if (!name.empty()) {
                exported.insert(name);
            }
        }
    }
    // A set, because a routine has many cases and the comparison needs each name once.
    std::set<std::string> tabled;
    // The tables are built here but none of their calls is made. A new table function has to be
    // added to this list and given a test of its own that runs it.
    for (auto *table : {&MemoryCases, &StringCases, &OutputCases, &InputCases, &InputEngineCases}) {
        for (const Case &c : table()) {
            tabled.insert(c.routine);
        }
    }
    // Compares in both directions: a listed routine without a case fails, and so does a case whose
    // routine is not listed.
    EXPECT_EQ(tabled, exported);
}

} // namespace
