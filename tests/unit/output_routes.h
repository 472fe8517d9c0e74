// The output routines as one table for the output tests: each routine
// under a name, called with a format and its arguments, the outcome its
// result rules give for an output text in a destination of n units, and a
// destination fenced by an inaccessible page on one side and canaries on
// the other, in which every unit is checked against that outcome.
#ifndef R274_OUTPUT_ROUTES_H
#define R274_OUTPUT_ROUTES_H

#include "guardex.h"
#include "test_support.h"
#include "va_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace r274test {
namespace output {

// The routines. The counted ones run with a count one below the
// destination's size (the count bounds the output) and equal to it (the
// destination does).
enum class Via {
    Engine,
    Sprintf,
    Vsprintf,
    SnprintfCountBelowSize, // count n - 1: the count bounds the output
    SnprintfCountIsSize,    // count n: the destination does
    VsnprintfCountBelowSize,
    VsnprintfCountIsSize,
    Truncated,
    VTruncated,
    WideEngine,
    Swprintf,
    Vswprintf,
};

const Via kNarrowVias[] = {Via::Engine,
                           Via::Sprintf,
                           Via::Vsprintf,
                           Via::SnprintfCountBelowSize,
                           Via::SnprintfCountIsSize,
                           Via::VsnprintfCountBelowSize,
                           Via::VsnprintfCountIsSize,
                           Via::Truncated,
                           Via::VTruncated};
const Via kWideVias[] = {Via::WideEngine, Via::Swprintf, Via::Vswprintf};

inline const char *Name(Via v)
{
    switch (v) {
    case Via::Engine:
        return "SecVsnprintfImpl";
    case Via::Sprintf:
        return "sprintf_s";
    case Via::Vsprintf:
        return "vsprintf_s";
    case Via::SnprintfCountBelowSize:
        return "snprintf_s(n, n - 1)";
    case Via::SnprintfCountIsSize:
        return "snprintf_s(n, n)";
    case Via::VsnprintfCountBelowSize:
        return "vsnprintf_s(n, n - 1)";
    case Via::VsnprintfCountIsSize:
        return "vsnprintf_s(n, n)";
    case Via::Truncated:
        return "snprintf_truncated_s";
    case Via::VTruncated:
        return "vsnprintf_truncated_s";
    case Via::WideEngine:
        return "SecVswprintfImpl";
    case Via::Swprintf:
        return "swprintf_s";
    case Via::Vswprintf:
        return "vswprintf_s";
    }
    return "";
}

template <typename... A>
int CallNarrow(Via via, char *d, size_t n, size_t count, const char *fmt, A... a)
{
    switch (via) {
    case Via::Engine:
        return EngineCall(d, static_cast<int>(n), fmt, a...);
    case Via::Sprintf:
        return sprintf_s(d, n, fmt, a...);
    case Via::Vsprintf:
        return VsprintfCall(d, n, fmt, a...);
    case Via::SnprintfCountBelowSize:
    case Via::SnprintfCountIsSize:
        return snprintf_s(d, n, count, fmt, a...);
    case Via::VsnprintfCountBelowSize:
    case Via::VsnprintfCountIsSize:
        return VsnprintfCall(d, n, count, fmt, a...);
    case Via::Truncated:
        return snprintf_truncated_s(d, n, fmt, a...);
    case Via::VTruncated:
        return VTruncated(d, n, fmt, a...);
    default:
        return 0;
    }
}

template <typename... A>
int CallWide(Via via, wchar_t *d, size_t n, const wchar_t *fmt, A... a)
{
    switch (via) {
    case Via::WideEngine:
        return WideEngineCall(d, static_cast<int>(n), fmt, a...);
    case Via::Swprintf:
        return swprintf_s(d, n, fmt, a...);
    case Via::Vswprintf:
        return VswprintfCall(d, n, fmt, a...);
    default:
        return 0;
    }
}

// What a routine leaves in a destination of n units for an output `text`:
// its result, and each unit it writes (the others keep their canary).
template <typename C>
struct Outcome {
    int result;
    std::vector<std::pair<size_t, C>> writes;
};

template <typename C>
Outcome<C> Expected(Via via, const std::basic_string<C> &text, size_t n)
{
    const int len = static_cast<int>(text.size());
    Outcome<C> o {-1, {}};
    if (n == 0) {
        return o; // no usable destination: nothing written
    }
    auto write = [&o](size_t at, C c) { o.writes.emplace_back(at, c); };
    if (n > text.size()) {
        for (size_t i = 0; i < text.size(); ++i) {
            write(i, text[i]);
        }
        write(text.size(), C(0));
        o.result = len;
        return o;
    }
    // The engine keeps the first n - 1 characters and puts the terminator
    // in the last unit.
    for (size_t i = 0; i + 1 < n; ++i) {
        write(i, text[i]);
    }
    write(n - 1, C(0));
    switch (via) {
    case Via::Engine:
    case Via::WideEngine:
        o.result = SEC_FMT_TRUNCATED;
        break;
    case Via::SnprintfCountBelowSize:
    case Via::VsnprintfCountBelowSize:
        o.result = -1; // only count characters were wanted: the cut stays
        break;
    case Via::Truncated:
    case Via::VTruncated:
        o.result = static_cast<int>(n - 1);
        break;
    default:
        o.result = -1;
        write(0, C(0)); // then the routine empties the destination
        break;
    }
    return o;
}

constexpr size_t kCanaryUnits = 16;

template <typename C>
constexpr C Canary()
{
    return static_cast<C>(sizeof(C) == 1 ? 0xA5 : 0x5AA55AA5);
}

// A destination of n units with an inaccessible page right after it and
// kCanaryUnits canaries in front of it, or, guarded before, the page right
// in front of it and the canaries after it.
template <typename C>
class Fenced {
public:
    explicit Fenced(size_t n, bool guardBefore = false)
        : n_(n), before_(guardBefore ? 0 : kCanaryUnits), buf_((kCanaryUnits + n) * sizeof(C), guardBefore)
    {
        units_ = reinterpret_cast<C *>(buf_.data());
        std::fill(units_, units_ + kCanaryUnits + n_, Canary<C>());
    }
    C *dest() const { return units_ + before_; }

    // Every unit, canaries included, against the expected writes.
    void Check(const Outcome<C> &want) const
    {
        std::vector<C> image(kCanaryUnits + n_, Canary<C>());
        for (const auto &w : want.writes) {
            image[before_ + w.first] = w.second;
        }
        for (size_t i = 0; i < image.size(); ++i) {
            if (units_[i] != image[i]) {
                ADD_FAILURE() << "unit " << static_cast<long>(i) - static_cast<long>(before_)
                              << " of the destination is " << Unit(units_[i]) << ", expected " << Unit(image[i]);
                return;
            }
        }
    }

private:
    static unsigned long Unit(C c) { return static_cast<std::make_unsigned_t<C>>(c); }

    size_t n_;
    size_t before_;
    GuardedBuffer buf_;
    C *units_;
};

// Sizes for an output of len characters: 0, 1, the exact fit (len + 1),
// one short (len), and, for short outputs, every size in between; for long
// ones a few cuts inside.
inline std::vector<size_t> Sizes(size_t len)
{
    std::set<size_t> s {0, 1, len, len + 1};
    if (len <= 64) {
        for (size_t n = 2; n < len; ++n) {
            s.insert(n);
        }
    } else {
        s.insert({2, len / 2, len - 1});
    }
    return {s.begin(), s.end()};
}

// The count a counted routine takes for a destination of n units.
inline size_t CountFor(Via via, size_t n)
{
    return via == Via::SnprintfCountIsSize || via == Via::VsnprintfCountIsSize ? n : n - 1;
}

// Runs call(via, dest, n) for each size into a fenced destination and
// checks its result and every unit against the routine's outcome for text.
template <typename C, typename Call>
void CheckAtSizes(const std::basic_string<C> &text, const char *label, Via via, const std::vector<size_t> &sizes,
                  Call call, bool guardBefore = false)
{
    for (size_t n : sizes) {
        SCOPED_TRACE(testing::Message() << '"' << label << "\" via " << Name(via) << " into " << n << " units"
                                        << (guardBefore ? ", guarded before" : ""));
        Fenced<C> fence(n, guardBefore);
        const int r = call(via, fence.dest(), n);
        const Outcome<C> want = Expected(via, text, n);
        EXPECT_EQ(r, want.result);
        fence.Check(want);
    }
}

} // namespace output
} // namespace r274test

#endif
