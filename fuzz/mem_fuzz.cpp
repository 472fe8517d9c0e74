// Drives every bounded memory routine, the fast variants included, with
// counts and capacities from the input (huge ones too) and pointers placed
// against inaccessible pages, and compares the code and every byte of both
// arenas with a model of the contract whose range arithmetic is done in 128
// bits, so that it cannot wrap (tests/support/mem_model.h). A call the model
// says must not touch a pointer may get any address at all for it.
#include "guardex.h"
#include "mem_model.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace r274test::mem;

constexpr size_t kArena = 4096;

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "mem_fuzz: %s\n", what);
        std::abort();
    }
}

// An arena of kArena bytes between two inaccessible pages.
unsigned char *GuardedArena()
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, kArena + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Check(p != MAP_FAILED, "mmap");
    auto *base = static_cast<unsigned char *>(p) + page;
    Check(mprotect(base, kArena, PROT_READ | PROT_WRITE) == 0, "mprotect");
    return base;
}

unsigned char *const gDest = GuardedArena();
unsigned char *const gSrc = GuardedArena();
unsigned char gWantDest[kArena];
unsigned char gWantSrc[kArena];

// A count or capacity: the sizes where arithmetic goes wrong, a small
// value, or any 64-bit value.
size_t TakeSize(FuzzedDataProvider &in)
{
    static const size_t kSpecial[] = {0,
                                      1,
                                      kMaxWide,
                                      kMaxWide + 1,
                                      kMax - 1,
                                      kMax,
                                      kMax + 1,
                                      (size_t {1} << 32) - 1,
                                      size_t {1} << 32,
                                      size_t {1} << 62,
                                      size_t {1} << 63,
                                      SIZE_MAX / 4,
                                      SIZE_MAX / 4 + 1,
                                      SIZE_MAX - 1,
                                      SIZE_MAX};
    constexpr size_t kSpecials = sizeof kSpecial / sizeof kSpecial[0];
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    if (how < 64) {
        return kSpecial[how % kSpecials];
    }
    if (how < 224) {
        return in.ConsumeIntegralInRange<size_t>(0, kArena);
    }
    return in.ConsumeIntegral<size_t>();
}

// Where a pointer lies: at an offset into one of the arenas (so that the
// room after it runs exactly to a guard page), null, or any address.
enum class Where : uint8_t { DestArena, SrcArena, Null, Wild };

struct Pointer {
    Where where;
    uintptr_t at;
};

Pointer TakePointer(FuzzedDataProvider &in, bool isSource, uintptr_t dest)
{
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    const size_t room = in.ConsumeIntegralInRange<size_t>(0, kArena);
    if (how < 16) {
        return {Where::Null, 0};
    }
    if (how < 32) {
        return {Where::Wild, in.ConsumeIntegral<uintptr_t>()};
    }
    if (isSource && how < 160 && dest != 0) {
        // Near the destination, before or after it, overlapping or not.
        const int64_t delta = in.ConsumeIntegralInRange<int64_t>(-300, 300);
        const auto s = static_cast<int64_t>(dest - reinterpret_cast<uintptr_t>(gDest)) + delta;
        if (s >= 0 && s <= static_cast<int64_t>(kArena)) {
            return {Where::DestArena, reinterpret_cast<uintptr_t>(gDest) + static_cast<uintptr_t>(s)};
        }
    }
    if (isSource) {
        return {Where::SrcArena, reinterpret_cast<uintptr_t>(gSrc) + kArena - room};
    }
    return {Where::DestArena, reinterpret_cast<uintptr_t>(gDest) + kArena - room};
}

// Bytes from p to the end of its arena; 0 for null or wild pointers.
size_t Room(const Pointer &p)
{
    if (p.where == Where::DestArena) {
        return reinterpret_cast<uintptr_t>(gDest) + kArena - p.at;
    }
    if (p.where == Where::SrcArena) {
        return reinterpret_cast<uintptr_t>(gSrc) + kArena - p.at;
    }
    return 0;
}

// The arenas' initial contents, distinct in every byte, made once.
struct Patterns {
    unsigned char dest[kArena];
    unsigned char src[kArena];
    Patterns()
    {
        for (size_t i = 0; i < kArena; ++i) {
            dest[i] = static_cast<unsigned char>(i * 31 + 7);
            src[i] = static_cast<unsigned char>(i * 17 + 101);
        }
    }
};
const Patterns gPatterns;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto op = static_cast<Op>(in.ConsumeIntegral<uint8_t>() % static_cast<uint8_t>(Op::kCount));
    const size_t destSize = TakeSize(in);
    const size_t count = TakeSize(in);
    const int c = in.ConsumeIntegral<int>();
    const Pointer dest = TakePointer(in, false, 0);
    const Pointer src = IsFill(op) ? Pointer {Where::Null, 0} : TakePointer(in, true, dest.at);

    const Outcome m = Model(op, dest.at, destSize, src.at, count, c);
    // What the model writes or reads must lie in the arenas; a pointer it
    // does not touch may be anything.
    if (m.write != Write::None && (dest.where == Where::Wild || m.bytes > Room(dest))) {
        return 0;
    }
    if (m.write == Write::Copy && (src.where == Where::Wild || m.bytes > Room(src))) {
        return 0;
    }

    std::memcpy(gDest, gPatterns.dest, kArena);
    std::memcpy(gSrc, gPatterns.src, kArena);
    std::memcpy(gWantDest, gPatterns.dest, kArena);
    std::memcpy(gWantSrc, gPatterns.src, kArena);
    if (m.write != Write::None) {
        unsigned char *to = gWantDest + (dest.at - reinterpret_cast<uintptr_t>(gDest));
        if (m.write == Write::Set) {
            std::memset(to, m.value, static_cast<size_t>(m.bytes));
        } else {
            const unsigned char *from = src.where == Where::DestArena
                                            ? gWantDest + (src.at - reinterpret_cast<uintptr_t>(gDest))
                                            : gWantSrc + (src.at - reinterpret_cast<uintptr_t>(gSrc));
            std::memmove(to, from, static_cast<size_t>(m.bytes));
        }
    }

    const int code = Call(op, reinterpret_cast<void *>(dest.at), destSize, reinterpret_cast<const void *>(src.at),
                          count, c);
    Check(code == m.code, "code differs from the model");
    Check(std::memcmp(gDest, gWantDest, kArena) == 0, "destination arena differs from the model");
    Check(std::memcmp(gSrc, gWantSrc, kArena) == 0, "source arena written");
    return 0;
}
