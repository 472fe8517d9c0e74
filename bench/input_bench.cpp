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
    static const ScanFn fn = [] {
        void *h = dlopen(R274_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            std::fprintf(stderr, "dlopen %s: %s\n", R274_PLUGIN_PATH, dlerror());
            std::abort();
        }
        return reinterpret_cast<ScanFn>(dlsym(h, "sscanf_s"));
    }();
    return fn;
}

void PluginInt(benchmark::State &state)
{
    const ScanFn scan = PluginScan();
    int v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan("123456", "%d", &v));
        benchmark::DoNotOptimize(v);
    }
}

void PluginHex(benchmark::State &state)
{
    const ScanFn scan = PluginScan();
    unsigned v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan("0x1A2B", "%x", &v));
        benchmark::DoNotOptimize(v);
    }
}

void PluginIntString(benchmark::State &state)
{
    const ScanFn scan = PluginScan();
    int v = 0;
    char s[8];
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan("42 abc", "%d %s", &v, s, 8u));
        benchmark::DoNotOptimize(s);
    }
}

void PluginSet(benchmark::State &state)
{
    const ScanFn scan = PluginScan();
    char s[8];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan("ab12", "%[a-z]%n", s, 8u, &n));
        benchmark::DoNotOptimize(s);
    }
}

void PluginDouble(benchmark::State &state)
{
    const ScanFn scan = PluginScan();
    double d = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan("1.5e3", "%lf", &d));
        benchmark::DoNotOptimize(d);
    }
}

void OursInt(benchmark::State &state)
{
    int v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sscanf_s("123456", "%d", &v));
        benchmark::DoNotOptimize(v);
    }
}
void GlibcInt(benchmark::State &state)
{
    int v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::sscanf("123456", "%d", &v));
        benchmark::DoNotOptimize(v);
    }
}

void OursHex(benchmark::State &state)
{
    unsigned v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sscanf_s("0x1A2B", "%x", &v));
        benchmark::DoNotOptimize(v);
    }
}
void GlibcHex(benchmark::State &state)
{
    unsigned v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::sscanf("0x1A2B", "%x", &v));
        benchmark::DoNotOptimize(v);
    }
}

void OursIntString(benchmark::State &state)
{
    int v = 0;
    char s[8];
    for (auto _ : state) {
        benchmark::DoNotOptimize(sscanf_s("42 abc", "%d %s", &v, s, 8u));
        benchmark::DoNotOptimize(s);
    }
}
void GlibcIntString(benchmark::State &state)
{
    int v = 0;
    char s[8];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::sscanf("42 abc", "%d %7s", &v, s));
        benchmark::DoNotOptimize(s);
    }
}

void OursSet(benchmark::State &state)
{
    char s[8];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sscanf_s("ab12", "%[a-z]%n", s, 8u, &n));
        benchmark::DoNotOptimize(s);
    }
}
void GlibcSet(benchmark::State &state)
{
    char s[8];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::sscanf("ab12", "%7[a-z]%n", s, &n));
        benchmark::DoNotOptimize(s);
    }
}

void OursDouble(benchmark::State &state)
{
    double d = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sscanf_s("1.5e3", "%lf", &d));
        benchmark::DoNotOptimize(d);
    }
}
void GlibcDouble(benchmark::State &state)
{
    double d = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::sscanf("1.5e3", "%lf", &d));
        benchmark::DoNotOptimize(d);
    }
}

constexpr int kFileInts = 10000;

FILE *IntFile()
{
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

BENCHMARK(OursInt);
BENCHMARK(GlibcInt);
BENCHMARK(OursHex);
BENCHMARK(GlibcHex);
BENCHMARK(OursIntString);
BENCHMARK(GlibcIntString);
BENCHMARK(OursSet);
BENCHMARK(GlibcSet);
BENCHMARK(OursDouble);
BENCHMARK(GlibcDouble);
BENCHMARK(OursFile);
BENCHMARK(GlibcFile);
BENCHMARK(PluginInt);
BENCHMARK(PluginHex);
BENCHMARK(PluginIntString);
BENCHMARK(PluginSet);
BENCHMARK(PluginDouble);

} // namespace

BENCHMARK_MAIN();
