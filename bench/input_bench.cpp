// sscanf_s and fscanf_s side by side with glibc's sscanf and fscanf on the
// same formats and inputs; sscanf_s also as the host calls it, through the
// built plug-in loaded with dlopen.
#include "guardex.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ScanFn = int (*)(const char *, const char *, ...);

// sscanf_s of the plug-in, looked up once as the host would.
ScanFn PluginScan()
{
    // The initialiser runs on the first call and later calls return the stored pointer. The handle
    // is left open on purpose: fn points into the mapped plug-in and stays in use until exit.
    static const ScanFn fn = [] {
        void *h = dlopen(R274_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            std::fprintf(stderr, "dlopen %s: %s\n", R274_PLUGIN_PATH, dlerror());
            std::abort();
        }
        // RTLD_LOCAL keeps the plug-in's symbols out of global lookup, so going through this
        // handle is what tells its sscanf_s apart from the one Ours calls.
        return reinterpret_cast<ScanFn>(dlsym(h, "sscanf_s"));
    }();
    return fn;
}

// The three callers of each case: the static core's sscanf_s, the
// plug-in's through dlopen, glibc's sscanf (whose %s and %[ take a width
// where sscanf_s takes a capacity).
struct Ours {
    // Read by `if constexpr` in IntString and Set: true passes the buffer size 8u right after the
    // buffer, false writes a width of 7 into the format. The two must match the callee, or the
    // variadic arguments after the buffer shift.
    static constexpr bool kCapacities = true;
    template <typename... A>
    int operator()(const char *in, const char *fmt, A... a) const
    {
        return sscanf_s(in, fmt, a...);
    }
};

struct Plugin {
    static constexpr bool kCapacities = true;
    // Filled when a benchmark constructs its Scan, ahead of the loop, so dlopen and dlsym stay out
    // of the timing.
    ScanFn fn = PluginScan();
    template <typename... A>
    int operator()(const char *in, const char *fmt, A... a) const
    {
        return fn(in, fmt, a...);
    }
};

struct Glibc {
    static constexpr bool kCapacities = false;
    template <typename... A>
    int operator()(const char *in, const char *fmt, A... a) const
    {
        return std::sscanf(in, fmt, a...);
    }
};

template <typename Scan>
void Int(benchmark::State &state)
{
    const Scan scan;
    int v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan("123456", "%d", &v));
        benchmark::DoNotOptimize(v);
    }
}

template <typename Scan>
void Hex(benchmark::State &state)
{
    const Scan scan;
    unsigned v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan("0x1A2B", "%x", &v));
        benchmark::DoNotOptimize(v);
    }
}

template <typename Scan>
void IntString(benchmark::State &state)
{
    const Scan scan;
    int v = 0;
    char s[8];
    for (auto _ : state) {
        if constexpr (Scan::kCapacities) {
            benchmark::DoNotOptimize(scan("42 abc", "%d %s", &v, s, 8u));
        } else {
            // The width leaves out the terminator: %7s stores at most 7 characters and a NUL, the
            // same 8 bytes the other branch passes as capacity.
            benchmark::DoNotOptimize(scan("42 abc", "%d %7s", &v, s));
        }
        benchmark::DoNotOptimize(s);
    }
}

template <typename Scan>
void Set(benchmark::State &state)
{
    const Scan scan;
    char s[8];
    int n = 0;
    for (auto _ : state) {
        if constexpr (Scan::kCapacities) {
            benchmark::DoNotOptimize(scan("ab12", "%[a-z]%n", s, 8u, &n));
        } else {
            // The set stops at the digit, so s becomes "ab" and %n stores 2. %n is not counted as
            // a conversion, so the result is 1.
            benchmark::DoNotOptimize(scan("ab12", "%7[a-z]%n", s, &n));
        }
        benchmark::DoNotOptimize(s);
    }
}

template <typename Scan>
void Double(benchmark::State &state)
{
    const Scan scan;
    double d = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan("1.5e3", "%lf", &d));
        benchmark::DoNotOptimize(d);
    }
}

constexpr int kFileInts = 10000;

FILE *IntFile()
{
    // Built on first use and shared by OursFile and GlibcFile, so both parse the same bytes. The
    // values run from -3000000 (i = 0) to 76182081 (i = 9999), which fits an int, and turn
    // positive at i = 379.
    static FILE *f = [] {
        FILE *t = std::tmpfile();
        for (int i = 0; i < kFileInts; ++i) {
            std::fprintf(t, "%d\n", i * 7919 - 3000000);
        }
        return t;
    }();
    return f;
}

void OursFile(benchmark::State &state)
{
    FILE *f = IntFile();
    for (auto _ : state) {
        // Each pass must start at the first integer again. On the first pass this is also the
        // repositioning C requires between writing a stream and reading it.
        std::rewind(f);
        long long sum = 0;
        int v = 0;
        for (int i = 0; i < kFileInts; ++i) {
            if (fscanf_s(f, "%d", &v) != 1) {
                state.SkipWithError("short read");
                return;
            }
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
}
void GlibcFile(benchmark::State &state)
{
    FILE *f = IntFile();
    for (auto _ : state) {
        std::rewind(f);
        long long sum = 0;
        int v = 0;
        for (int i = 0; i < kFileInts; ++i) {
            if (std::fscanf(f, "%d", &v) != 1) {
                state.SkipWithError("short read");
                return;
            }
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK_TEMPLATE(Int, Ours);
BENCHMARK_TEMPLATE(Int, Plugin);
BENCHMARK_TEMPLATE(Int, Glibc);
BENCHMARK_TEMPLATE(Hex, Ours);
BENCHMARK_TEMPLATE(Hex, Plugin);
BENCHMARK_TEMPLATE(Hex, Glibc);
BENCHMARK_TEMPLATE(IntString, Ours);
BENCHMARK_TEMPLATE(IntString, Plugin);
BENCHMARK_TEMPLATE(IntString, Glibc);
BENCHMARK_TEMPLATE(Set, Ours);
BENCHMARK_TEMPLATE(Set, Plugin);
BENCHMARK_TEMPLATE(Set, Glibc);
BENCHMARK_TEMPLATE(Double, Ours);
BENCHMARK_TEMPLATE(Double, Plugin);
BENCHMARK_TEMPLATE(Double, Glibc);
BENCHMARK(OursFile);
BENCHMARK(GlibcFile);

} // namespace

BENCHMARK_MAIN();
