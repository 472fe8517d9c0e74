// Fuzzes single floating-point conversions against the platform: a
// specification built from the input (flags, a width and a precision given
// as digits or as star arguments, up to the engine's limits, an optional L
// and the letter) and a value from raw bits. Where the field is small enough
// for glibc to print it in reasonable time, SecFormatFloat must give glibc's
// count and text, and snprintf_s and swprintf_s glibc's text as their own
// result rules keep it; huge fields run through all three with the
// destination's guarantees checked; none takes the heap. A garbled
// specification must be refused by SecFormatFloat with -1, an empty buffer
// and no argument written.
#include "guardex.h"
#include "bounds/alloc_seam.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "float_fuzz: %s\n", what);
        std::abort();
    }
}

// Fields up to this width or precision are compared with glibc.
constexpr int kCompareLimit = 20000;
// The engine's limits for digits and for star arguments.
constexpr int kMaxDigitsValue = 214748369;
constexpr int kMaxStar = 214748360;

struct Field {
    std::string spec;
    bool widthStar = false;
    bool precisionStar = false;
    int widthArg = 0;
    int precisionArg = 0;
    bool longDouble = false;
    int64_t width = 0;      // what the field's width comes to
    int64_t precision = 6;  // and its precision
};

int TakeNumber(FuzzedDataProvider &in, int limit)
{
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    if (how < 160) {
        return in.ConsumeIntegralInRange<int>(0, 40);
    }
    if (how < 240) {
        return in.ConsumeIntegralInRange<int>(0, kCompareLimit);
    }
    return in.ConsumeIntegralInRange<int>(0, limit);
}

Field TakeField(FuzzedDataProvider &in)
{
    Field f;
    f.spec = "%";
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    for (int i = 0; i < 5; ++i) {
        if ((flags & (1u << i)) != 0) {
            f.spec += "-+ #0"[i];
        }
    }
    const uint8_t widthHow = in.ConsumeIntegral<uint8_t>();
    if (widthHow < 96) {
        // none
    } else if (widthHow < 208) {
        const int w = TakeNumber(in, kMaxDigitsValue);
        if (w != 0) { // a leading 0 would be a flag
            f.spec += std::to_string(w);
        }
        f.width = w;
    } else {
        f.widthStar = true;
        f.spec += "*";
        const int w = TakeNumber(in, kMaxStar);
        f.widthArg = in.ConsumeBool() ? -w : w;
        f.width = w;
    }
    const uint8_t precisionHow = in.ConsumeIntegral<uint8_t>();
    if (precisionHow < 80) {
        // none: 6
    } else if (precisionHow < 96) {
        f.spec += ".";
        f.precision = 0;
    } else if (precisionHow < 208) {
        const int p = TakeNumber(in, kMaxDigitsValue);
        f.spec += "." + std::to_string(p);
        f.precision = p;
    } else {
        f.precisionStar = true;
        f.spec += ".*";
        const int p = TakeNumber(in, kMaxStar);
        f.precisionArg = in.ConsumeBool() ? -1 - p : p;
        f.precision = f.precisionArg < 0 ? 6 : f.precisionArg;
    }
    f.longDouble = in.ConsumeBool();
    if (f.longDouble) {
        f.spec += "L";
    }
    f.spec += "eEfFgG"[in.ConsumeIntegralInRange<int>(0, 5)];
    return f;
}

// The value and star arguments in the order the specification reads them.
template <typename V, typename Fn>
int WithArguments(const Field &f, V value, Fn fn)
{
    if (f.widthStar && f.precisionStar) {
        return fn(f.widthArg, f.precisionArg, value);
    }
    if (f.widthStar) {
        return fn(f.widthArg, value);
    }
    if (f.precisionStar) {
        return fn(f.precisionArg, value);
    }
    return fn(value);
}

template <typename V>
void Run(const Field &f, V value, size_t size)
{
    std::vector<char> buf(size);
    std::vector<char> direct(size);
    std::vector<wchar_t> wide(size);
    const std::string engineFormat = f.spec + "|";
    const std::wstring wideFormat(engineFormat.begin(), engineFormat.end());
    // None of them takes the heap: an allocation would be refused, and seen.
    gdx_seam::g_failAllocations = 1;
    const int viaFloat = WithArguments(f, value, [&](auto... a) {
        return SecFormatFloat(direct.data(), size, f.spec.c_str(), a...);
    });
    const int viaEngine = WithArguments(f, value, [&](auto... a) {
        return snprintf_s(buf.data(), size, size - 1, engineFormat.c_str(), a...);
    });
    const int viaWide = WithArguments(f, value, [&](auto... a) {
        return swprintf_s(wide.data(), size, wideFormat.c_str(), a...);
    });
    Check(gdx_seam::g_failAllocations == 1, "a floating-point field took the heap");
    gdx_seam::g_failAllocations = 0;
    // Every destination is terminated within its size.
    Check(std::memchr(direct.data(), 0, size) != nullptr, "SecFormatFloat left its buffer unterminated");
    Check(std::memchr(buf.data(), 0, size) != nullptr, "snprintf_s left its buffer unterminated");
    Check(std::wmemchr(wide.data(), 0, size) != nullptr, "swprintf_s left its buffer unterminated");
    const bool small = f.width <= kCompareLimit && f.precision <= kCompareLimit;
    if (!small) {
        Check(viaFloat < 0 || static_cast<size_t>(viaFloat) >= std::strlen(direct.data()),
              "SecFormatFloat counts less than it kept");
        Check(viaEngine == -1 || static_cast<size_t>(viaEngine) < size, "snprintf_s result beyond its size");
        return;
    }
    std::vector<char> ref(static_cast<size_t>(kCompareLimit) * 2 + 5100);
    const int want = WithArguments(f, value, [&](auto... a) {
        return std::snprintf(ref.data(), ref.size(), f.spec.c_str(), a...);
    });
    Check(want >= 0 && static_cast<size_t>(want) < ref.size(), "glibc's text does not fit the reference buffer");
    const std::string whole(ref.data(), static_cast<size_t>(want));
    Check(viaFloat == want, "SecFormatFloat's count differs from glibc's");
    Check(whole.compare(0, size - 1, direct.data()) == 0 && std::strlen(direct.data()) == std::min(whole.size(), size - 1),
          "SecFormatFloat's text differs from glibc's");
    const std::string engineWhole = whole + "|";
    if (engineWhole.size() < size) {
        Check(viaEngine == static_cast<int>(engineWhole.size()) && engineWhole == buf.data(),
              "snprintf_s differs from glibc");
        Check(viaWide == static_cast<int>(engineWhole.size()) &&
                  std::wstring(engineWhole.begin(), engineWhole.end()) == wide.data(),
              "swprintf_s differs from glibc");
    } else {
        // Cut: snprintf_s keeps size - 1 characters, swprintf_s none.
        Check(viaEngine == -1 && engineWhole.compare(0, size - 1, buf.data()) == 0 &&
                  std::strlen(buf.data()) == size - 1,
              "cut snprintf_s differs from glibc");
        Check(viaWide == -1 && wide[0] == 0, "cut swprintf_s not emptied");
    }
}

// The specification's grammar, as SecFormatFloat takes it.
bool IsOneFloatConversion(const std::string &s)
{
    size_t i = 0;
    if (i == s.size() || s[i++] != '%') {
        return false;
    }
    while (i < s.size() && std::strchr("-+ #0", s[i]) != nullptr && s[i] != '\0') {
        ++i;
    }
    auto number = [&]() {
        if (i < s.size() && s[i] == '*') {
            ++i;
            return true;
        }
        long long v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i++] - '0');
            if (v > INT_MAX) {
                return false;
            }
        }
        return true;
    };
    if (!number()) {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!number()) {
            return false;
        }
    }
    if (i < s.size() && s[i] == 'L') {
        ++i;
    }
    return i + 1 == s.size() && std::strchr("eEfFgG", s[i]) != nullptr && s[i] != '\0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const size_t destSize = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(1, 8)
                                             : in.ConsumeIntegralInRange<size_t>(1, 400);
    Field f = TakeField(in);
    const uint8_t garble = in.ConsumeIntegral<uint8_t>();
    if (garble < 48) {
        // A character put anywhere, or the specification cut short.
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, f.spec.size());
        if (garble < 8) {
            f.spec.resize(at);
        } else {
            f.spec.insert(at, 1, static_cast<char>(in.ConsumeIntegralInRange<int>(1, 255)));
        }
        if (!IsOneFloatConversion(std::string(f.spec.c_str()))) {
            std::vector<char> buf(destSize, 'x');
            int n = 12345;
            const int r = SecFormatFloat(buf.data(), destSize, f.spec.c_str(), 1.5, &n, 2.5, &n);
            Check(r == -1 && buf[0] == '\0' && n == 12345, "a garbled specification was not refused");
            Check(destSize < 2 || buf[1] == 'x', "a refused specification wrote past the terminator");
        }
        return 0;
    }
    if (f.longDouble) {
        long double v = 0;
        const std::vector<uint8_t> bits = in.ConsumeBytes<uint8_t>(sizeof v);
        if (!bits.empty()) {
            std::memcpy(&v, bits.data(), bits.size());
        }
        Run(f, v, destSize);
    } else {
        double v = 0;
        const std::vector<uint8_t> bits = in.ConsumeBytes<uint8_t>(sizeof v);
        if (!bits.empty()) {
            std::memcpy(&v, bits.data(), bits.size());
        }
        Run(f, v, destSize);
    }
    return 0;
}
