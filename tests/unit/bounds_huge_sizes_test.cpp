// Counts and capacities up to SIZE_MAX: every memory routine, the fast
// variants included, over a table of huge sizes and every placement of the
// two pointers, against a model that does its range arithmetic in 128 bits
// (so that it cannot wrap). Destination and source lie against inaccessible
// pages: a copy or fill that runs away faults instead of passing unseen. The
// range tests of the string routines are checked at the top of the address
// space, where an end address would wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bounds/str_impl.h"
#include "guardex.h"
#include "mem_model.h"
#include "test_support.h"

namespace {

using r274test::GuardedBuffer;
using namespace r274test::mem;

// Sizes where arithmetic on a count or capacity goes wrong: around the
// limits, around 2^32 and 2^63, and at the top.
const size_t kHugeSizes[] = {0,
                             1,
                             2,
                             8,
                             64,
                             65,
                             4096,
                             kMaxWide,
                             kMaxWide + 1,
                             kMax - 1,
                             kMax,
                             kMax + 1,
                             size_t {1} << 31 | 1,
                             (size_t {1} << 32) - 1,
                             size_t {1} << 32,
                             (size_t {1} << 32) + 1,
                             size_t {1} << 62,
                             size_t {1} << 63,
                             (size_t {1} << 63) + 1,
                             SIZE_MAX / 4,
                             SIZE_MAX / 4 + 1,
                             SIZE_MAX - 4096,
                             SIZE_MAX - 1,
                             SIZE_MAX};

// Where the two pointers lie, in one arena or two.
enum class Place { Apart, SrcJustBelow, SrcJustAbove, SrcFarBelow, Same, NullSrc, NullDest, BothNull };
const Place kPlaces[] = {Place::Apart, Place::SrcJustBelow, Place::SrcJustAbove, Place::SrcFarBelow,
                         Place::Same,  Place::NullSrc,      Place::NullDest,     Place::BothNull};

constexpr size_t kArena = 8192;

TEST(HugeSizes, EveryMemoryRoutineSortsEveryHugeCountAndCapacity)
{
    // dest lies in the upper half of its arena, flush against the guard page
    // above it at the end of its real room; a second arena holds the
    // source when the two lie apart.
    GuardedBuffer destArena(kArena);
    GuardedBuffer srcArena(kArena, true);
    std::vector<unsigned char> wantDest(kArena);
    std::vector<unsigned char> wantSrc(kArena);
    int failures = 0;
    size_t run = 0;
    for (Op op : kOps) {
        const size_t unit = IsWide(op) ? 4 : 1;
        for (Place place : kPlaces) {
            for (size_t destSize : kHugeSizes) {
                for (size_t count : kHugeSizes) {
                    unsigned char *const base = destArena.data();
                    unsigned char *d = base + kArena / 2;
                    const unsigned char *s = nullptr;
                    switch (place) {
                    case Place::Apart: s = srcArena.data(); break;
                    case Place::SrcJustBelow: s = d - 4 * unit; break;
                    case Place::SrcJustAbove: s = d + 4 * unit; break;
                    case Place::SrcFarBelow: s = base; break;
                    case Place::Same: s = d; break;
                    case Place::NullSrc: break;
                    case Place::NullDest: s = srcArena.data(); break;
                    case Place::BothNull: break;
                    }
                    void *dp = place == Place::NullDest || place == Place::BothNull ? nullptr : d;
                    if (IsFill(op) && place != Place::Apart && place != Place::NullDest) {
                        continue; // a fill has no source
                    }
                    const int c = 0x5A;
                    const Outcome m = Model(op, reinterpret_cast<uintptr_t>(dp), destSize, reinterpret_cast<uintptr_t>(s), count, c);
                    // Only what the model writes and reads must lie within
                    // the arenas; everything else faults if it is touched.
                    const u128 room = kArena / 2;
                    if (m.write != Write::None && m.bytes > room) {
                        continue;
                    }
                    if (m.write == Write::Copy) {
                        const auto *srcEnd = place == Place::Apart ? srcArena.data() + kArena : base + kArena;
                        if (m.bytes > static_cast<u128>(srcEnd - s)) {
                            continue;
                        }
                    }
                    ++run;
                    for (size_t i = 0; i < kArena; ++i) {
                        base[i] = static_cast<unsigned char>(i * 13 + 7);
                        srcArena.data()[i] = static_cast<unsigned char>(i * 5 + 1);
                    }
                    std::memcpy(wantDest.data(), base, kArena);
                    std::memcpy(wantSrc.data(), srcArena.data(), kArena);
                    const size_t at = static_cast<size_t>(d - base);
                    if (m.write == Write::Copy) {
                        const bool sameArena = place != Place::Apart;
                        const size_t from = sameArena ? static_cast<size_t>(s - base)
                                                      : static_cast<size_t>(s - srcArena.data());
                        std::memmove(wantDest.data() + at, (sameArena ? wantDest : wantSrc).data() + from,
                                     static_cast<size_t>(m.bytes));
                    } else if (m.write == Write::Set) {
                        std::memset(wantDest.data() + at, m.value, static_cast<size_t>(m.bytes));
                    }
                    const int code = Call(op, dp, destSize, s, count, c);
                    const bool same = code == m.code && std::memcmp(base, wantDest.data(), kArena) == 0 &&
                                      std::memcmp(srcArena.data(), wantSrc.data(), kArena) == 0;
                    if (!same && ++failures <= 20) {
                        ADD_FAILURE() << Name(op) << " place " << static_cast<int>(place) << " destSize " << destSize
                                      << " count " << count << ": code " << code << ", expected " << m.code
                                      << (code == m.code ? " (bytes differ)" : "");
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // Most of the table is runnable: every call the model answers without
    // a write beyond the arenas.
    EXPECT_GT(run, 3000u);
}

// The cases the table is there for, spelled out: huge counts with distant
// or overlapping pointers, where an end address would wrap past zero.
TEST(HugeSizes, FastVariantsWithoutTheLimitRefuseHugeCounts)
{
    GuardedBuffer arena(256);
    unsigned char *const buf = arena.data();
    arena.Fill(0x33);
    const std::vector<unsigned char> untouched(buf, buf + 256);
    EXPECT_EQ(memcpy_sOptTc(buf + 32, SIZE_MAX, buf, SIZE_MAX), SEC_ERR_RANGE);
    EXPECT_EQ(memcpy_sOptTc(buf, SIZE_MAX, buf + 32, SIZE_MAX), SEC_ERR_RANGE);
    EXPECT_EQ(memcpy_sOptTc(buf + 32, SIZE_MAX, buf, kMax + 1), SEC_ERR_RANGE);
    EXPECT_EQ(memcpy_sOptAsm(buf + 32, SIZE_MAX, buf, SIZE_MAX), SEC_ERR_RANGE);
    EXPECT_EQ(memcpy_s(buf + 32, SIZE_MAX, buf, SIZE_MAX), SEC_ERR_RANGE);
    EXPECT_EQ(memset_sOptTc(buf, SIZE_MAX, 0, SIZE_MAX), SEC_ERR_RANGE);
    EXPECT_EQ(memset_sOptTc(buf, SIZE_MAX, 0, kMax + 1), SEC_ERR_RANGE);
    EXPECT_EQ(memset_sOptTc(buf, kMax + 1, 0, kMax + 1), SEC_ERR_RANGE);
    // A null pointer far from the other: the distance is huge, the call is
    // still sorted as the plain routine sorts it.
    EXPECT_EQ(memcpy_sOptTc(buf, SIZE_MAX, nullptr, SIZE_MAX), SEC_ERR_RANGE);
    EXPECT_EQ(std::memcmp(buf, untouched.data(), 256), 0);
    // Within the limit the capacity still does not matter to OptTc.
    EXPECT_EQ(memcpy_sOptTc(buf + 128, SIZE_MAX, buf, 128), SEC_OK);
    EXPECT_EQ(std::memcmp(buf + 128, buf, 128), 0);
    EXPECT_EQ(memset_sOptTc(buf, SIZE_MAX, 0x44, 256), SEC_OK);
    EXPECT_EQ(buf[255], 0x44);
}

// Overlap of strings at the top of the address space: the ranges are only
// compared, never read, so any address will do.
TEST(HugeSizes, StringRangeTestsDoNotWrapAtTheTopOfTheAddressSpace)
{
    const auto at = [](uintptr_t a) { return reinterpret_cast<const char *>(a); };
    const auto wat = [](uintptr_t a) { return reinterpret_cast<const wchar_t *>(a); };
    const uintptr_t top = UINTPTR_MAX;
    struct {
        const char *what;
        uintptr_t a;
        size_t aLen;
        uintptr_t b;
        size_t bLen;
        bool meet;
    } cases[] = {
        {"the lower range reaches the last byte", top - 20, 20, top, 0, true},
        {"the higher range is the last byte", top, 0, top - 20, 20, true},
        {"a range ending at the top, the other low", top - 20, 20, 0x1000, 5, false},
        {"a range running past the top", top - 10, 20, top - 5, 0, true},
        {"the other way round", top - 5, 0, top - 10, 20, true},
        {"a low range below one ending at the top", 0x1000, 5, top - 20, 20, false},
        {"just apart below the top", top - 20, 9, top - 10, 10, false},
        {"touching below the top", top - 20, 10, top - 10, 10, true},
        {"the largest lengths, far apart", 0x1000, kMax - 1, 0x1000 + kMax + 1, kMax - 1, false},
        {"the largest lengths, one byte too close", 0x1000, kMax - 1, 0x1000 + kMax - 1, kMax - 1, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gdx::RangesMeet(at(c.a), c.aLen, at(c.b), c.bLen), c.meet) << c.what;
    }
    // Wide: each character spans four bytes, the last of them included.
    EXPECT_TRUE(gdx::RangesMeet(wat(top - 19), 4, wat(top - 3), 0));
    EXPECT_FALSE(gdx::RangesMeet(wat(top - 23), 4, wat(top - 3), 0));
    EXPECT_TRUE(gdx::RangesMeet(wat(top - 3), 0, wat(top - 23), 5));
    EXPECT_FALSE(gdx::RangesMeet(wat(0x1000), kMaxWide - 1, wat(top - 3), 0));
}

} // namespace
