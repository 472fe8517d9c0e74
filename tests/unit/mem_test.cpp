// Bounded copy, move and fill routines: the codes and destination contents of
// the boundary cases, a sweep that holds the fast variants to their plain
// twins (and all of them to an independent model), and destinations fenced by
// inaccessible pages so that any write outside the stated capacity faults.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guardex.h"
#include "mem_model.h"
#include "test_support.h"

namespace {

using r274test::GuardedBuffer;

// The largest capacity the byte routines accept, with the next value up as the smallest one
// refused. The wide rows meet the same edge counted in 4-byte characters: 0x1FFFFFFF characters
// are 0x7FFFFFFC bytes and pass, while 0x20000000 characters are 0x80000000 bytes and do not.
constexpr size_t kMax = 0x7FFFFFFF;
constexpr size_t kAboveMax = 0x80000000;

// The routines by number, as the huge-sizes test and the fuzzer call them.
using r274test::mem::Call;
using r274test::mem::Name;
using r274test::mem::Op;

// ---------------------------------------------------------------------------
// Boundary cases, each with the code and the whole arena written out by hand.

constexpr size_t kArena = 64;
using Arena = std::array<unsigned char, kArena>;
// Real offsets into an arena are zero or more, so -1 is free to stand for a null pointer. The
// sweep keeps to this too: its lowest source offset is 128 - 65 = 63.
constexpr ptrdiff_t kNull = -1;

// Distinct non-zero bytes, none equal to the fill values used below.
Arena InitialArena()
{
    Arena a {};
    for (size_t i = 0; i < kArena; ++i) {
        a[i] = static_cast<unsigned char>(i + 1);
    }
    return a;
}

void Zero(Arena &a, size_t at, size_t n)
{
    std::memset(a.data() + at, 0, n);
}
void Set(Arena &a, size_t at, size_t n, unsigned char v)
{
    std::memset(a.data() + at, v, n);
}
// Uses memmove so that an expectation can be written on the arena itself, even for the rows where
// source and destination overlap.
void Move(Arena &a, size_t to, size_t from, size_t n)
{
    std::memmove(a.data() + to, a.data() + from, n);
}

// One row of the hand-written table. Offsets are in bytes for every routine, but destSize and
// count are in the routine's own unit, so a wide row with destSize 4 covers 16 bytes of the arena.
struct EdgeCase {
    const char *what;
    Op op;
    ptrdiff_t dest; // byte offset into the arena, or kNull
    size_t destSize;
    ptrdiff_t src; // byte offset into the arena, or kNull
    size_t count;
    int c;
    int code;
    // A plain function pointer, so the lambdas in the table must stay captureless. Any number an
    // expectation needs has to be written out in its body.
    void (*expect)(Arena &); // applied to the initial arena; null: untouched
};

constexpr int kX = 'x';

// A reset clears the whole stated capacity, not just the count: with destination 0, source 4,
// capacity 16 and count 8, the distance 4 is below 8, so bytes 0 to 15 become zero, source bytes
// included. A row that expects a reset must therefore state a capacity that fits the 64-byte
// arena. The rows with huge capacities expect either success or a refusal that writes nothing,
// since a reset there would run far past the arena.
const EdgeCase kEdgeCases[] = {
    // memcpy_s: the order in which failures are sorted out.
    {"count 0 copies nothing", Op::Memcpy, 0, 10, 32, 0, 0, SEC_OK, nullptr},
    {"null source is reported even for count 0", Op::Memcpy, 0, 10, kNull, 0, 0, SEC_ERR_INVALID_RESET,
     [](Arena &a) { Zero(a, 0, 10); }},
    {"capacity 0", Op::Memcpy, 0, 0, 32, 0, 0, SEC_ERR_RANGE, nullptr},
    {"capacity above the maximum writes nothing", Op::Memcpy, 0, kAboveMax, 32, 4, 0, SEC_ERR_RANGE, nullptr},
    {"capacity at the maximum copies", Op::Memcpy, 0, kMax, 32, 8, 0, SEC_OK,
     [](Arena &a) { Move(a, 0, 32, 8); }},
    {"null destination", Op::Memcpy, kNull, 8, 32, 4, 0, SEC_ERR_INVALID, nullptr},
    {"capacity checked before a null destination", Op::Memcpy, kNull, 0, 32, 4, 0, SEC_ERR_RANGE, nullptr},
    {"both null", Op::Memcpy, kNull, 8, kNull, 4, 0, SEC_ERR_INVALID, nullptr},
    {"count above capacity", Op::Memcpy, 0, 4, 32, 5, 0, SEC_ERR_RANGE_RESET, [](Arena &a) { Zero(a, 0, 4); }},
    {"null source before count", Op::Memcpy, 0, 4, kNull, 5, 0, SEC_ERR_INVALID_RESET,
     [](Arena &a) { Zero(a, 0, 4); }},
    {"count checked before overlap", Op::Memcpy, 0, 16, 4, 20, 0, SEC_ERR_RANGE_RESET,
     [](Arena &a) { Zero(a, 0, 16); }},
    {"source inside destination range", Op::Memcpy, 0, 16, 4, 8, 0, SEC_ERR_OVERLAP_RESET,
     [](Arena &a) { Zero(a, 0, 16); }},
    {"destination inside source range", Op::Memcpy, 4, 16, 0, 8, 0, SEC_ERR_OVERLAP_RESET,
     [](Arena &a) { Zero(a, 4, 16); }},
    {"equal pointers copy nothing", Op::Memcpy, 0, 16, 0, 8, 0, SEC_OK, nullptr},
    {"adjacent, source first", Op::Memcpy, 8, 8, 0, 8, 0, SEC_OK, [](Arena &a) { Move(a, 8, 0, 8); }},
    {"adjacent, destination first", Op::Memcpy, 0, 8, 8, 8, 0, SEC_OK, [](Arena &a) { Move(a, 0, 8, 8); }},

    // The OptTc copy skips the maximum only in its fast test.
    {"OptTc copies with a capacity above the maximum", Op::CopyTc, 0, kAboveMax, 32, 8, 0, SEC_OK,
     [](Arena &a) { Move(a, 0, 32, 8); }},
    {"OptTc copies with the largest capacity", Op::CopyTc, 0, SIZE_MAX, 32, 8, 0, SEC_OK,
     [](Arena &a) { Move(a, 0, 32, 8); }},
    {"OptAsm keeps the maximum", Op::CopyAsm, 0, kAboveMax, 32, 8, 0, SEC_ERR_RANGE, nullptr},
    {"OptTc above the maximum, null source", Op::CopyTc, 0, kAboveMax, kNull, 8, 0, SEC_ERR_RANGE, nullptr},
    {"OptTc above the maximum, overlap", Op::CopyTc, 0, kAboveMax, 4, 8, 0, SEC_ERR_RANGE, nullptr},
    {"OptTc above the maximum, count 0", Op::CopyTc, 0, kAboveMax, 32, 0, 0, SEC_ERR_RANGE, nullptr},

    // memmove_s
    {"move down over itself", Op::Memmove, 0, 16, 4, 8, 0, SEC_OK, [](Arena &a) { Move(a, 0, 4, 8); }},
    {"move up over itself", Op::Memmove, 4, 16, 0, 8, 0, SEC_OK, [](Arena &a) { Move(a, 4, 0, 8); }},
    {"move, count 0", Op::Memmove, 0, 10, 32, 0, 0, SEC_OK, nullptr},
    {"move, equal pointers", Op::Memmove, 0, 16, 0, 8, 0, SEC_OK, nullptr},
    {"move, capacity 0", Op::Memmove, 0, 0, 32, 0, 0, SEC_ERR_RANGE, nullptr},
    {"move, capacity above the maximum", Op::Memmove, 0, kAboveMax, 32, 4, 0, SEC_ERR_RANGE, nullptr},
    {"move, null destination", Op::Memmove, kNull, 8, 32, 4, 0, SEC_ERR_INVALID, nullptr},
    {"move, null source, count 0", Op::Memmove, 0, 10, kNull, 0, 0, SEC_ERR_INVALID_RESET,
     [](Arena &a) { Zero(a, 0, 10); }},
    {"move, count above capacity", Op::Memmove, 0, 4, 32, 5, 0, SEC_ERR_RANGE_RESET,
     [](Arena &a) { Zero(a, 0, 4); }},

    // memset_s: a short capacity is filled with the value, not cleared.
    {"fill, capacity 0 and count 0", Op::Memset, 0, 0, kNull, 0, kX, SEC_OK, nullptr},
    {"fill, capacity 0 and count 1", Op::Memset, 0, 0, kNull, 1, kX, SEC_ERR_RANGE, nullptr},
    {"fill, count above capacity", Op::Memset, 0, 8, kNull, 9, 0xAB, SEC_ERR_RANGE_RESET,
     [](Arena &a) { Set(a, 0, 8, 0xAB); }},
    {"fill uses the low byte", Op::Memset, 0, 10, kNull, 4, 0x1AB, SEC_OK, [](Arena &a) { Set(a, 0, 4, 0xAB); }},
    {"fill, capacity above the maximum", Op::Memset, 0, kAboveMax, kNull, 4, kX, SEC_ERR_RANGE, nullptr},
    {"fill, null destination", Op::Memset, kNull, 8, kNull, 4, kX, SEC_ERR_INVALID, nullptr},
    {"fill, null destination, capacity 0", Op::Memset, kNull, 0, kNull, 0, kX, SEC_ERR_RANGE, nullptr},
    {"OptTc fills with a capacity above the maximum", Op::SetTc, 0, kAboveMax, kNull, 4, kX, SEC_OK,
     [](Arena &a) { Set(a, 0, 4, kX); }},
    {"OptAsm fill keeps the maximum", Op::SetAsm, 0, kAboveMax, kNull, 4, kX, SEC_ERR_RANGE, nullptr},
    {"OptTc fill above the maximum, null destination", Op::SetTc, kNull, kAboveMax, kNull, 4, kX, SEC_ERR_RANGE,
     nullptr},

    // Wide routines: capacity and count in 4-byte characters.
    {"wide, count above capacity, null destination", Op::Wmemcpy, kNull, 4, 32, 5, 0, SEC_ERR_RANGE, nullptr},
    {"wide, count above capacity", Op::Wmemcpy, 0, 4, 32, 5, 0, SEC_ERR_RANGE_RESET,
     [](Arena &a) { Zero(a, 0, 16); }},
    {"wide, capacity above the maximum", Op::Wmemcpy, 0, 0x20000000, 32, 1, 0, SEC_ERR_RANGE, nullptr},
    {"wide, capacity at the maximum copies", Op::Wmemcpy, 0, 0x1FFFFFFF, 32, 2, 0, SEC_OK,
     [](Arena &a) { Move(a, 0, 32, 8); }},
    {"wide, capacity 0", Op::Wmemcpy, 0, 0, 32, 0, 0, SEC_ERR_RANGE, nullptr},
    {"wide, null source clears the capacity", Op::Wmemcpy, 0, 4, kNull, 2, 0, SEC_ERR_INVALID_RESET,
     [](Arena &a) { Zero(a, 0, 16); }},
    {"wide, null destination within capacity", Op::Wmemcpy, kNull, 4, 32, 2, 0, SEC_ERR_INVALID, nullptr},
    {"wide, overlap", Op::Wmemcpy, 0, 4, 4, 2, 0, SEC_ERR_OVERLAP_RESET, [](Arena &a) { Zero(a, 0, 16); }},
    {"wide copy", Op::Wmemcpy, 0, 4, 32, 3, 0, SEC_OK, [](Arena &a) { Move(a, 0, 32, 12); }},
    {"wide move over itself", Op::Wmemmove, 0, 4, 4, 3, 0, SEC_OK, [](Arena &a) { Move(a, 0, 4, 12); }},
    {"wide move, count above capacity", Op::Wmemmove, 0, 4, 32, 5, 0, SEC_ERR_RANGE_RESET,
     [](Arena &a) { Zero(a, 0, 16); }},
    {"wide move, count above capacity, null destination", Op::Wmemmove, kNull, 4, 32, 5, 0, SEC_ERR_RANGE,
     nullptr},
    {"wide move, capacity above the maximum", Op::Wmemmove, 0, 0x20000000, 32, 1, 0, SEC_ERR_RANGE, nullptr},
    {"wide move, null source", Op::Wmemmove, 0, 4, kNull, 2, 0, SEC_ERR_INVALID_RESET,
     [](Arena &a) { Zero(a, 0, 16); }},
};

TEST(MemRoutines, BoundaryCasesGiveTheirCodesAndContents)
{
    for (const EdgeCase &t : kEdgeCases) {
        SCOPED_TRACE(std::string(Name(t.op)) + ": " + t.what);
        // Built afresh for each row, so no row sees the writes of an earlier one. The alignment,
        // together with offsets that are multiples of 4 in the wide rows, gives the wide routines
        // properly aligned characters.
        alignas(8) Arena arena = InitialArena();
        Arena expected = InitialArena();
        if (t.expect != nullptr) {
            t.expect(expected);
        }
        void *d = t.dest == kNull ? nullptr : arena.data() + t.dest;
        const void *s = t.src == kNull ? nullptr : arena.data() + t.src;
        EXPECT_EQ(Call(t.op, d, t.destSize, s, t.count, t.c), t.code);
        // Compares all 64 bytes, so a write just past the expected range, or a change to the
        // source, fails the row as surely as a wrong result.
        EXPECT_EQ(arena, expected);
    }
}

TEST(MemRoutines, VersionTextAndNumber)
{
    // The first call passes null to show that the number is optional. The second starts from 0, so
    // a call that left the variable alone would fail the check for 1296.
    EXPECT_STREQ(GetKxGuardexVersion(nullptr), "1.1.16");
    unsigned short number = 0;
    EXPECT_STREQ(GetKxGuardexVersion(&number), "1.1.16");
    EXPECT_EQ(number, 1296);
}

// ---------------------------------------------------------------------------
// Sweep: every count 0..65, every alignment of both pointers, disjoint,
// adjacent, overlapping, equal and null placements, capacities around the
// count and at the maximum. An independent model gives the expected code and
// bytes; the plain routine must match it and each fast variant its twin.

enum class Effect { None, Copy, Clear };

// What a copy should return and do to memory. Copy moves count bytes, Clear zeroes destSize bytes,
// and None leaves the arena as it was, which goes with refusals as well as with successes that
// have nothing to move.
struct CopyModel {
    int code;
    Effect effect;
};

// Two ranges of n bytes overlap when their starts are less than n apart: 128 and 132 overlap for n
// = 8, but for n = 4 they only touch. Equal pointers give false on purpose, because the routines
// treat them as a success and not as an overlap.
bool RangesOverlap(uintptr_t d, uintptr_t s, size_t n)
{
    // Ordering the addresses first keeps the unsigned subtraction below from wrapping round to a
    // huge distance.
    const uintptr_t lo = d < s ? d : s;
    const uintptr_t hi = d < s ? s : d;
    return n != 0 && d != s && hi - lo < n;
}

// The order of the tests is the rule being checked, since a call can be wrong in several ways and
// only the first one found decides the code. For example, capacity 4, count 5 and a null source
// gives SEC_ERR_INVALID_RESET, not SEC_ERR_RANGE_RESET. The pointers are only compared, never
// followed.
CopyModel ModelCopy(const void *dest, size_t destSize, const void *src, size_t count, bool overlapAllowed)
{
    // Comes before the null checks, because a capacity that is itself refused must not be used to
    // clear anything.
    if (destSize == 0 || destSize > kMax) {
        return {SEC_ERR_RANGE, Effect::None};
    }
    if (dest == nullptr) {
        return {SEC_ERR_INVALID, Effect::None};
    }
    if (src == nullptr) {
        return {SEC_ERR_INVALID_RESET, Effect::Clear};
    }
    if (count > destSize) {
        return {SEC_ERR_RANGE_RESET, Effect::Clear};
    }
    const auto d = reinterpret_cast<uintptr_t>(dest);
    const auto s = reinterpret_cast<uintptr_t>(src);
    if (!overlapAllowed && RangesOverlap(d, s, count)) {
        return {SEC_ERR_OVERLAP_RESET, Effect::Clear};
    }
    // A zero count or equal pointers succeed with nothing to copy. By this point a null source has
    // already been refused, even for count 0.
    return {SEC_OK, count != 0 && d != s ? Effect::Copy : Effect::None};
}

// The OptTc copy: a capacity above the maximum is accepted when nothing else
// is wrong.
CopyModel ModelCopyTc(const void *dest, size_t destSize, const void *src, size_t count)
{
    if (destSize > kMax && dest != nullptr && src != nullptr && count != 0 && count <= destSize &&
        !RangesOverlap(reinterpret_cast<uintptr_t>(dest), reinterpret_cast<uintptr_t>(src), count) &&
        dest != src) {
        return {SEC_OK, Effect::Copy};
    }
    // With a capacity above the maximum, whatever failed the test above ends here as SEC_ERR_RANGE
    // with no write. A null source, an overlap, equal pointers or count 0 thus lose their own
    // outcome, as the table rows for OptTc show.
    return ModelCopy(dest, destSize, src, count, false);
}

// The layout leaves room for every placement. A source placed before the destination starts at 63
// or later, a far source ends by 320 + 7 + 65 = 392, and both bases are multiples of 8, so the
// offset added to a base is the pointer's address modulo 8.
constexpr size_t kSweepArena = 512;
constexpr size_t kDestBase = 128; // room below for sources placed before the destination
constexpr size_t kFarBase = 320;  // disjoint sources, past any destination capacity used

// The arenas of one sweep: initial is the pattern the others are restored from, expected holds the
// model's result, plain the plain routine's and fast the fast variant's. The equal alignment
// matters, because one offset must give the same pointer alignment in each of them.
struct Sweep {
    alignas(64) unsigned char initial[kSweepArena];
    alignas(64) unsigned char expected[kSweepArena];
    alignas(64) unsigned char plain[kSweepArena];
    alignas(64) unsigned char fast[kSweepArena];
    int failures = 0;

    Sweep()
    {
        for (size_t i = 0; i < kSweepArena; ++i) {
            // Multiplying by the odd 7 makes any 256 neighbouring bytes distinct. The source and
            // destination offsets used here differ by less than 256, so a copy that was skipped or
            // shifted leaves visibly wrong bytes.
            initial[i] = static_cast<unsigned char>(i * 7 + 3);
        }
    }

    void Report(const std::string &what)
    {
        // Prints the first 20 failures only, but keeps counting, so one broken routine does not
        // flood the log and the final check on the count still fails.
        if (++failures <= 20) {
            ADD_FAILURE() << what;
        }
    }
};

enum class Place { Far, AdjacentAfter, AdjacentBefore, OverlapAfter, OverlapBefore, Same, NullSrc, NullDest };
// The sweep visits only the places listed here, and its switch must give each one a source offset.
constexpr Place kPlaces[] = {Place::Far,          Place::AdjacentAfter, Place::AdjacentBefore, Place::OverlapAfter,
                             Place::OverlapBefore, Place::Same,          Place::NullSrc,        Place::NullDest};

// Around the count, at the limits, and leaving a gigabyte of room beyond
// the count (one byte less, and exactly): a valid call with that much room
// is still valid.
std::vector<size_t> Capacities(size_t count)
{
    constexpr size_t kGigabyte = size_t {1} << 30;
    // The list may hold repeats, such as 0 and 1 twice for count 0, which only repeat a case. The
    // gigabyte entries stay valid capacities, since 65 + 0x40000000 is still below the maximum.
    std::vector<size_t> caps {0, 1, count, count + 1, kMax, kAboveMax, count + kGigabyte - 1, count + kGigabyte};
    // For count 0 the subtraction would wrap to the largest size_t, and for count 1 it would give
    // 0, which is already in the list.
    if (count > 1) {
        caps.push_back(count - 1);
    }
    return caps;
}

// Offset of the source from the destination for the overlapping placements:
// the nearest distance that gives the source alignment `sa` (never 0).
ptrdiff_t OverlapDelta(size_t da, size_t sa, bool after)
{
    // The mask takes the wrapped unsigned difference modulo 8. For da = 2 and sa = 5, up is 3 and
    // down is 5, and both 2 + 3 and 2 - 5 leave the source at 5 modulo 8.
    const size_t up = (sa - da) & 7u;
    const size_t down = (da - sa) & 7u;
    // Equal alignments would give distance 0, the same pointer, so 8 is used instead. The ranges
    // really overlap only when count exceeds the distance; for smaller counts the model finds them
    // apart and expects a plain copy.
    return after ? static_cast<ptrdiff_t>(up == 0 ? 8 : up) : -static_cast<ptrdiff_t>(down == 0 ? 8 : down);
}

std::string Describe(const char *name, size_t da, size_t sa, Place place, size_t destSize, size_t count, int c)
{
    // The place is printed as its position in the enum, counted from 0, so place=3 in a failure
    // message means OverlapAfter.
    return std::string(name) + " dest%8=" + std::to_string(da) + " src%8=" + std::to_string(sa) +
           " place=" + std::to_string(static_cast<int>(place)) + " destSize=" + std::to_string(destSize) +
           " count=" + std::to_string(count) + " c=" + std::to_string(c);
}

TEST(MemRoutines, FastCopiesMatchTheirTwinsOverCountsAlignmentsAndPlacements)
{
    Sweep w;
    const Op twinned[] = {Op::CopyAsm, Op::CopyTc};
    for (size_t count = 0; count <= 65; ++count) {
        for (size_t da = 0; da < 8; ++da) {
            for (size_t sa = 0; sa < 8; ++sa) {
                for (Place place : kPlaces) {
                    // In the other places the source follows from the destination and the count,
                    // or is null, so looping over its alignment would run the same case eight
                    // times.
                    const bool usesSa = place == Place::Far || place == Place::OverlapAfter ||
                                        place == Place::OverlapBefore || place == Place::NullDest;
                    if (!usesSa && sa != 0) {
                        continue;
                    }
                    const ptrdiff_t destOff = static_cast<ptrdiff_t>(kDestBase + da);
                    ptrdiff_t srcOff = kNull;
                    switch (place) {
                    case Place::Far:
                    case Place::NullDest: srcOff = static_cast<ptrdiff_t>(kFarBase + sa); break;
                    // With count 0 both adjacent places fall on the destination itself, and the
                    // expected result is still a success that writes nothing.
                    case Place::AdjacentAfter: srcOff = destOff + static_cast<ptrdiff_t>(count); break;
                    case Place::AdjacentBefore: srcOff = destOff - static_cast<ptrdiff_t>(count); break;
                    case Place::OverlapAfter: srcOff = destOff + OverlapDelta(da, sa, true); break;
                    case Place::OverlapBefore: srcOff = destOff + OverlapDelta(da, sa, false); break;
                    case Place::Same: srcOff = destOff; break;
                    case Place::NullSrc: srcOff = kNull; break;
                    }
                    for (size_t destSize : Capacities(count)) {
                        // Turns the current placement into a pointer pair inside a given arena, so
                        // the model, the plain routine and the fast variants all face the same
                        // geometry.
                        auto ptrs = [&](unsigned char *arena) {
                            return std::make_pair(
                                place == Place::NullDest ? nullptr : static_cast<void *>(arena + destOff),
                                srcOff == kNull ? nullptr : static_cast<const void *>(arena + srcOff));
                        };
                        // The model gets pointers into expected, but its answer holds for the
                        // other arenas too, since it depends only on nulls, distance, count and
                        // capacity.
                        const auto [md, ms] = ptrs(w.expected);
                        const Op plainOps[] = {Op::Memcpy, Op::Memmove};
                        for (Op plainOp : plainOps) {
                            const bool isMove = plainOp == Op::Memmove;
                            const CopyModel m = ModelCopy(md, destSize, ms, count, isMove);
                            // A reset of a capacity far beyond the real buffer is not something to run.
                            if (m.effect == Effect::Clear && destSize > kSweepArena - kDestBase - 8) {
                                continue;
                            }
                            // Restored for every case, because the previous one left its own
                            // result here, and the OptTc branch below also writes to this arena.
                            std::memcpy(w.expected, w.initial, kSweepArena);
                            if (m.effect == Effect::Copy) {
                                // Uses memmove because memmove_s must succeed on overlapping
                                // ranges, where a memcpy in the expectation would be undefined.
                                std::memmove(w.expected + destOff, w.expected + srcOff, count);
                            } else if (m.effect == Effect::Clear) {
                                std::memset(w.expected + destOff, 0, destSize);
                            }
                            std::memcpy(w.plain, w.initial, kSweepArena);
                            const auto [pd, ps] = ptrs(w.plain);
                            const int plainCode = Call(plainOp, pd, destSize, ps, count, 0);
                            if (plainCode != m.code || std::memcmp(w.plain, w.expected, kSweepArena) != 0) {
                                w.Report(Describe(Name(plainOp), da, sa, place, destSize, count, 0) + " code " +
                                         std::to_string(plainCode) + " expected " + std::to_string(m.code));
                            }
                            // The fast variants are twins of memcpy_s, so they run only in its
                            // round, while plain still holds its result. The memmove_s round then
                            // overwrites that arena.
                            if (isMove) {
                                continue;
                            }
                            for (Op fastOp : twinned) {
                                // Above the maximum the OptTc copy may differ from its twin.
                                const bool ownModel = fastOp == Op::CopyTc && destSize > kMax;
                                const CopyModel tc = ModelCopyTc(md, destSize, ms, count);
                                unsigned char *want = w.plain;
                                int wantCode = plainCode;
                                if (ownModel) {
                                    std::memcpy(w.expected, w.initial, kSweepArena);
                                    if (tc.effect == Effect::Copy) {
                                        // A plain memcpy is enough, because ModelCopyTc asks for a
                                        // copy above the maximum only when the ranges do not
                                        // overlap.
                                        std::memcpy(w.expected + destOff, w.expected + srcOff, count);
                                    }
                                    want = w.expected;
                                    wantCode = tc.code;
                                }
                                std::memcpy(w.fast, w.initial, kSweepArena);
                                const auto [fd, fs] = ptrs(w.fast);
                                const int fastCode = Call(fastOp, fd, destSize, fs, count, 0);
                                if (fastCode != wantCode || std::memcmp(w.fast, want, kSweepArena) != 0) {
                                    w.Report(Describe(Name(fastOp), da, sa, place, destSize, count, 0) + " code " +
                                             std::to_string(fastCode) + " expected " + std::to_string(wantCode));
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(w.failures, 0);
}

TEST(MemRoutines, FastFillsMatchTheirTwinsOverCountsAlignmentsAndValues)
{
    Sweep w;
    // 0 and 0xFF take the fixed-pattern stores when aligned; the others, and
    // values whose low byte is 0 or 0xFF without being equal to it, do not.
    const int values[] = {0, 0xFF, -1, 0x100, 0x1FF, 0x5A, 0x7F78, -256};
    const Op twinned[] = {Op::SetAsm, Op::SetTc};
    for (size_t count = 0; count <= 65; ++count) {
        for (size_t da = 0; da < 8; ++da) {
            for (int c : values) {
                for (bool nullDest : {false, true}) {
                    for (size_t destSize : Capacities(count)) {
                        const size_t destOff = kDestBase + da;
                        std::memcpy(w.expected, w.initial, kSweepArena);
                        int code = SEC_OK;
                        // Works out the expected fill in the order that memset_s decides: the
                        // capacity limits come before the null destination, so a null pointer with
                        // capacity 0 gives SEC_ERR_RANGE.
                        if (nullDest) {
                            code = destSize == 0 || destSize > kMax ? SEC_ERR_RANGE : SEC_ERR_INVALID;
                        } else if (destSize > kMax) {
                            // Tested before count is compared, otherwise a capacity above the
                            // maximum would pass as roomy enough for any count used here.
                            code = SEC_ERR_RANGE;
                        } else if (count <= destSize) {
                            // This branch must come before the one for capacity 0: count 0 with
                            // capacity 0 is a success, while count 5 with capacity 0 is refused.
                            // memset takes the low byte of the value, so 0x7F78 fills with 0x78
                            // and -256 with 0.
                            std::memset(w.expected + destOff, c, count);
                        } else if (destSize == 0) {
                            code = SEC_ERR_RANGE;
                        } else {
                            // A short capacity is filled with the value: count 5 and capacity 4
                            // sets 4 bytes. The capacity here is below count, so at most 64 bytes
                            // are written and no case has to be skipped as in the copy sweep.
                            std::memset(w.expected + destOff, c, destSize);
                            code = SEC_ERR_RANGE_RESET;
                        }
                        std::memcpy(w.plain, w.initial, kSweepArena);
                        const int plainCode =
                            memset_s(nullDest ? nullptr : w.plain + destOff, destSize, c, count);
                        if (plainCode != code || std::memcmp(w.plain, w.expected, kSweepArena) != 0) {
                            w.Report(Describe("memset_s", da, 0, Place::Far, destSize, count, c) + " code " +
                                     std::to_string(plainCode) + " expected " + std::to_string(code));
                        }
                        for (Op fastOp : twinned) {
                            unsigned char *want = w.plain;
                            int wantCode = plainCode;
                            // A null destination stays with the twin's result, since the OptTc
                            // fill then gives SEC_ERR_RANGE as well. Count 0 does take this
                            // branch: unlike the OptTc copy, the fill succeeds with nothing to
                            // write.
                            if (fastOp == Op::SetTc && destSize > kMax && !nullDest) {
                                // Above the maximum the OptTc fill still fills.
                                std::memcpy(w.expected, w.initial, kSweepArena);
                                std::memset(w.expected + destOff, c, count);
                                want = w.expected;
                                wantCode = SEC_OK;
                            }
                            std::memcpy(w.fast, w.initial, kSweepArena);
                            const int fastCode =
                                Call(fastOp, nullDest ? nullptr : w.fast + destOff, destSize, nullptr, count, c);
                            if (fastCode != wantCode || std::memcmp(w.fast, want, kSweepArena) != 0) {
                                w.Report(Describe(Name(fastOp), da, 0, Place::Far, destSize, count, c) +
                                         " code " + std::to_string(fastCode) + " expected " +
                                         std::to_string(wantCode));
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(w.failures, 0);
}

// ---------------------------------------------------------------------------
// Destinations flush against an inaccessible page, on one side and then the
// other: successes that fill the capacity, failures that reset it, and the
// OptTc variants handed a capacity far above a small real buffer. A single
// byte written (or a source byte read) out of range faults the program.

TEST(MemRoutines, NoRoutineWritesOutsideItsDestination)
{
    const Op copies[] = {Op::Memcpy, Op::CopyAsm, Op::CopyTc, Op::Memmove, Op::Wmemcpy, Op::Wmemmove};
    const Op fills[] = {Op::Memset, Op::SetAsm, Op::SetTc};
    // Every size of the fast variants' inline paths, then the sizes around the
    // larger inline paths of the plain routines and a few above them.
    std::vector<size_t> sizes;
    // Starts at 1 because a copy with capacity 0 is refused, so the success expected below could
    // not hold.
    for (size_t n = 1; n <= 72; ++n) {
        sizes.push_back(n);
    }
    for (size_t n : {95, 96, 127, 128, 129, 130, 191, 200, 255, 256, 257, 263, 4096, 4099}) {
        sizes.push_back(n);
    }
    for (bool againstStart : {false, true}) {
        for (size_t n : sizes) {
            SCOPED_TRACE("size " + std::to_string(n) + (againstStart ? " against start" : " against end"));
            for (Op op : copies) {
                SCOPED_TRACE(Name(op));
                const bool wide = op == Op::Wmemcpy || op == Op::Wmemmove;
                // For the wide routines n counts characters, so the buffers and comparisons are
                // scaled to bytes while the calls are given n itself.
                const size_t unit = wide ? sizeof(wchar_t) : 1;
                GuardedBuffer dest(n * unit, againstStart);
                // Source and destination lean on opposite sides, and the outer loop swaps them, so
                // over the two passes each buffer is checked for running past its end and before
                // its start.
                GuardedBuffer src(n * unit, !againstStart);
                for (size_t i = 0; i < n * unit; ++i) {
                    src.data()[i] = static_cast<unsigned char>(i * 7 + 1);
                }
                const std::vector<unsigned char> zeros(n * unit, 0);

                dest.Fill(0x11);
                EXPECT_EQ(Call(op, dest.data(), n, src.data(), n, 0), SEC_OK);
                EXPECT_EQ(std::memcmp(dest.data(), src.data(), n * unit), 0);

                // The refill before each call matters: without it the zeros left by this reset
                // would let the null-source case below pass even if it wrote nothing.
                dest.Fill(0x11);
                // The source holds only n units, so the count has to be refused before any of it
                // is read.
                EXPECT_EQ(Call(op, dest.data(), n, src.data(), n + 1, 0), SEC_ERR_RANGE_RESET);
                EXPECT_EQ(std::memcmp(dest.data(), zeros.data(), n * unit), 0);

                dest.Fill(0x11);
                EXPECT_EQ(Call(op, dest.data(), n, nullptr, n, 0), SEC_ERR_INVALID_RESET);
                EXPECT_EQ(std::memcmp(dest.data(), zeros.data(), n * unit), 0);
            }
            {
                // The true size is n; the stated capacity is not.
                GuardedBuffer dest(n, againstStart);
                GuardedBuffer src(n, !againstStart);
                src.Fill(0x5C);
                dest.Fill(0x11);
                // The stated capacity is 0x80000000 but only n bytes exist, so the call must touch
                // exactly count bytes. Clearing or padding up to the capacity would run into the
                // inaccessible page.
                EXPECT_EQ(memcpy_sOptTc(dest.data(), kAboveMax, src.data(), n), SEC_OK);
                EXPECT_EQ(std::memcmp(dest.data(), src.data(), n), 0);
            }
            for (Op op : fills) {
                SCOPED_TRACE(Name(op));
                GuardedBuffer dest(n, againstStart);
                for (int c : {0x3C, 0, 0xFF}) {
                    // Serves both calls below, since a successful fill and a reset for a count
                    // above the capacity leave the same n bytes of the value.
                    const std::vector<unsigned char> filled(n, static_cast<unsigned char>(c));
                    dest.Fill(0x11);
                    EXPECT_EQ(Call(op, dest.data(), n, nullptr, n, c), SEC_OK);
                    EXPECT_EQ(std::memcmp(dest.data(), filled.data(), n), 0);
                    dest.Fill(0x11);
                    EXPECT_EQ(Call(op, dest.data(), n, nullptr, n + 1, c), SEC_ERR_RANGE_RESET);
                    EXPECT_EQ(std::memcmp(dest.data(), filled.data(), n), 0);
                }
            }
            GuardedBuffer small(n, againstStart);
            small.Fill(0x11);
            EXPECT_EQ(memset_sOptTc(small.data(), kAboveMax, 0xFF, n), SEC_OK);
            // The temporary vector lives until the end of the full expression, so its data stays
            // valid while memcmp reads it.
            EXPECT_EQ(std::memcmp(small.data(), std::vector<unsigned char>(n, 0xFF).data(), n), 0);
        }
    }
}

} // namespace
