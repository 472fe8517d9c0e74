// Fuzzes the bounded formatted output with arbitrary format text and small
// destinations. A format consumes arguments of the types its conversions
// name, so the harness first walks the format the way the engine does (same
// state table) and passes exactly one argument of the right type for every
// read; formats it cannot supply (too many arguments) are skipped. Float
// fields of any width and precision run: they cost no more than the text
// that is kept, and no call takes the heap.
//
// Input: [mode] [destination size] [format bytes ... 0] [argument bytes ...]
#include "guardex.h"

#include "bounds/alloc_seam.h"
#include "bounds/output/engine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using namespace gdx_output;

enum Kind : uint8_t { kInt, kLongLong, kPtr, kDouble, kLongDouble };

constexpr size_t kMaxArgs = 4;
constexpr size_t kMaxFormat = 160;

struct Plan {
    size_t n = 0;
    Kind kind[kMaxArgs];
    int i[kMaxArgs];
    long long ll[kMaxArgs];
    const void *p[kMaxArgs];
    double d[kMaxArgs];
    long double ld[kMaxArgs];
};

// Argument bytes, read in order; zeros once exhausted.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t U8()
    {
        return pos_ < size_ ? data_[pos_++] : 0;
    }
    uint64_t U64()
    {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) {
            v = (v << 8) | U8();
        }
        return v;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// A string readable both as narrow text (it ends at the first zero byte) and
// as wide text, so a string argument is valid whatever width the engine reads.
const wchar_t kDualString[] = {L'f', L'u', L'z', L'z', L' ', L't', L'e', L'x', L't', L'!', L'1', L'2', L'3', L'4', 0};

int StarValue(Bytes &in)
{
    const uint8_t b = in.U8();
    switch (b) {
    case 0xF0:
        return 214748360;
    case 0xF1:
        return 214748361;
    case 0xF2:
        return -214748361;
    case 0xF3:
        return INT32_MIN;
    case 0xF4:
        return INT32_MAX;
    default:
        return static_cast<int8_t>(b);
    }
}

// Walks the format as the engine does and records the arguments it will read.
// Returns false when the harness cannot supply them.
template <typename CharT>
bool MakePlan(const CharT *fmt, Bytes &in, Plan &plan)
{
    auto add = [&](Kind k) {
        if (plan.n == kMaxArgs) {
            return false;
        }
        plan.kind[plan.n++] = k;
        return true;
    };
    const CharT *p = fmt;
    State state = kNormal;
    uint32_t flags = 0;
    for (;;) {
        const CharT c = *p;
        if (c == 0) {
            return true; // the engine stops here, with or without an error
        }
        const State prev = state;
        state = kNextState[ClassOf(c)][prev];
        ++p;
        switch (state) {
        case kInvalid:
            return true; // the engine stops
        case kPercent:
            flags = 0;
            break;
        case kWidth:
            // Digits need no argument, whatever their value: a field of any
            // width runs.
            if (c == CharT('*')) {
                const int v = StarValue(in);
                if (!add(kInt)) {
                    return false;
                }
                plan.i[plan.n - 1] = v;
                if (v == INT32_MIN || v < -kMaxStarValue || v > kMaxStarValue) {
                    return true; // error: the engine stops
                }
            }
            break;
        case kPrecision:
            if (c == CharT('*')) {
                const int v = StarValue(in);
                if (!add(kInt)) {
                    return false;
                }
                plan.i[plan.n - 1] = v;
                if (v > kMaxStarValue) {
                    return true;
                }
            }
            break;
        case kSize:
            switch (c) {
            case CharT('h'):
            case CharT('l'):
                flags |= c == CharT('h') ? kShort : kLong;
                if (*p == c) {
                    ++p;
                    flags |= c == CharT('h') ? kChar : kLongLong;
                }
                break;
            case CharT('L'):
            case CharT('q'):
                flags |= kLongDouble | kLongLong;
                break;
            case CharT('I'):
                flags |= kInt64;
                if (p[0] == CharT('6') && p[1] == CharT('4')) {
                    p += 2;
                } else if (p[0] == CharT('3') && p[1] == CharT('2')) {
                    p += 2;
                    flags &= ~kInt64;
                } else if (!(p[0] == CharT('d') || p[0] == CharT('i') || p[0] == CharT('o') || p[0] == CharT('u') ||
                             p[0] == CharT('x') || p[0] == CharT('X'))) {
                    state = kNormal;
                }
                break;
            case CharT('z'):
            case CharT('Z'):
            case CharT('t'):
            case CharT('j'):
                flags |= kSizeT;
                break;
            default:
                break;
            }
            break;
        case kType: {
            Kind k = kInt;
            switch (c) {
            case CharT('s'):
            case CharT('S'):
            case CharT('p'):
                k = kPtr;
                break;
            case CharT('c'):
            case CharT('C'):
                k = kInt;
                break;
            case CharT('e'):
            case CharT('E'):
            case CharT('f'):
            case CharT('F'):
            case CharT('g'):
            case CharT('G'):
                k = (flags & kLongDouble) != 0 ? kLongDouble : kDouble;
                break;
            default: // d i o u x X
                if ((flags & (kLong | kLongLong | kInt64)) != 0) {
                    k = kLongLong;
                } else if ((flags & (kChar | kShort)) != 0) {
                    k = kInt;
                } else if ((flags & kSizeT) != 0) {
                    k = kLongLong;
                }
                break;
            }
            if (!add(k)) {
                return false;
            }
            const size_t a = plan.n - 1;
            switch (k) {
            case kInt:
                plan.i[a] = static_cast<int>(in.U64());
                break;
            case kLongLong:
                plan.ll[a] = static_cast<long long>(in.U64());
                break;
            case kPtr:
                plan.p[a] = (in.U8() & 7) == 0 ? nullptr : static_cast<const void *>(kDualString);
                break;
            case kDouble: {
                const uint64_t bits = in.U64();
                std::memcpy(&plan.d[a], &bits, sizeof bits);
                break;
            }
            case kLongDouble: {
                const uint64_t bits = in.U64();
                double d;
                std::memcpy(&d, &bits, sizeof bits);
                plan.ld[a] = d;
                break;
            }
            }
            break;
        }
        default:
            break;
        }
    }
}

enum class Route : uint8_t { Snprintf, SnprintfCountIsSize, SnprintfLargeCount, Truncated, Wide };

struct Call {
    Route route;
    size_t size;
    size_t count;
};

int VSnprintf(char *d, size_t n, size_t count, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vsnprintf_s(d, n, count, fmt, ap);
    va_end(ap);
    return r;
}

int VTruncated(char *d, size_t n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vsnprintf_truncated_s(d, n, fmt, ap);
    va_end(ap);
    return r;
}

int VSwprintf(wchar_t *d, size_t n, const wchar_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vswprintf_s(d, n, fmt, ap);
    va_end(ap);
    return r;
}

template <typename... A>
int Final(const Call &call, void *dest, const void *fmt, A... a)
{
    if (call.route == Route::Wide) {
        return VSwprintf(static_cast<wchar_t *>(dest), call.size, static_cast<const wchar_t *>(fmt), a...);
    }
    if (call.route == Route::Truncated) {
        return VTruncated(static_cast<char *>(dest), call.size, static_cast<const char *>(fmt), a...);
    }
    return VSnprintf(static_cast<char *>(dest), call.size, call.count, static_cast<const char *>(fmt), a...);
}

// Passes the planned arguments, each with its own type.
template <typename... A>
int Invoke(const Plan &plan, size_t i, const Call &call, void *dest, const void *fmt, A... a)
{
    if constexpr (sizeof...(A) == kMaxArgs) {
        return Final(call, dest, fmt, a...);
    } else {
        if (i == plan.n) {
            return Final(call, dest, fmt, a...);
        }
        switch (plan.kind[i]) {
        case kInt:
            return Invoke(plan, i + 1, call, dest, fmt, a..., plan.i[i]);
        case kLongLong:
            return Invoke(plan, i + 1, call, dest, fmt, a..., plan.ll[i]);
        case kPtr:
            return Invoke(plan, i + 1, call, dest, fmt, a..., plan.p[i]);
        case kDouble:
            return Invoke(plan, i + 1, call, dest, fmt, a..., plan.d[i]);
        default:
            return Invoke(plan, i + 1, call, dest, fmt, a..., plan.ld[i]);
        }
    }
}

template <typename CharT>
void Check(const Plan &plan, const Call &call, const CharT *fmt)
{
    // The destination is a heap block of exactly its size: any write past it
    // is a heap-buffer-overflow report.
    auto *dest = static_cast<CharT *>(std::malloc(call.size * sizeof(CharT)));
    // No conversion takes the heap: an allocation would be refused, and
    // seen.
    gdx_seam::g_failAllocations = 1;
    const int r = Invoke(plan, 0, call, dest, fmt);
    if (gdx_seam::g_failAllocations != 1) {
        __builtin_trap();
    }
    gdx_seam::g_failAllocations = 0;
    if (r >= static_cast<int>(call.size) || r < -1) {
        __builtin_trap();
    }
    if (r >= 0 && dest[r] != 0) {
        __builtin_trap();
    }
    if (r == -1 && dest[0] != 0 && call.route != Route::Snprintf) {
        __builtin_trap();
    }
    // What was kept must be the start of the whole output.
    if (r >= 0 || call.route == Route::Snprintf) {
        const size_t bigSize = 8192;
        auto *whole = static_cast<CharT *>(std::malloc(bigSize * sizeof(CharT)));
        Call big = call;
        big.size = bigSize;
        big.count = bigSize - 1;
        if (big.route != Route::Wide) {
            big.route = Route::Truncated;
        }
        const int full = Invoke(plan, 0, big, whole, fmt);
        if (full >= 0 && full < static_cast<int>(bigSize) - 1) {
            const size_t kept = r >= 0 ? static_cast<size_t>(r) : std::char_traits<CharT>::length(dest);
            if (kept > static_cast<size_t>(full) || std::memcmp(dest, whole, kept * sizeof(CharT)) != 0) {
                __builtin_trap();
            }
        }
        std::free(whole);
    }
    std::free(dest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    Call call {};
    call.size = 1 + data[1] % 48;
    data += 2;
    size -= 2;
    size_t fmtLen = 0;
    while (fmtLen < size && data[fmtLen] != 0 && fmtLen < kMaxFormat) {
        ++fmtLen;
    }
    const uint8_t *argBytes = data + fmtLen + (fmtLen < size ? 1 : 0);
    const size_t argLen = size - (argBytes - data);

    switch (mode % 5) {
    case 0:
        call.route = Route::Snprintf;
        call.count = call.size > 1 ? (mode >> 3) % (call.size - 1) : 0;
        break;
    case 1:
        call.route = Route::SnprintfCountIsSize;
        call.count = call.size + (mode >> 3);
        break;
    case 2:
        call.route = Route::SnprintfLargeCount;
        call.count = 0x7FFFFFFE;
        break;
    case 3:
        call.route = Route::Truncated;
        break;
    default:
        call.route = Route::Wide;
        break;
    }

    Plan plan;
    Bytes in(argBytes, argLen);
    if (call.route == Route::Wide) {
        // Wide formats: each byte pair is one character, so characters above
        // 0x7E appear too.
        std::wstring fmt;
        for (size_t i = 0; i < fmtLen; i += 2) {
            const uint32_t hi = i + 1 < fmtLen ? data[i + 1] : 0;
            fmt.push_back(static_cast<wchar_t>(data[i] | ((hi & 0x01) << 8)));
        }
        if (!MakePlan(fmt.c_str(), in, plan)) {
            return 0;
        }
        Check(plan, call, fmt.c_str());
        return 0;
    }
    const std::string fmt(reinterpret_cast<const char *>(data), fmtLen);
    if (!MakePlan(fmt.c_str(), in, plan)) {
        return 0;
    }
    Check(plan, call, fmt.c_str());
    return 0;
}
