// What a host pays to load and unload the plug-in, as a tool that opens it
// once per image does: dlopen (relocations, the constructors that build the
// static objects) and dlclose (their teardown). The second case adds the
// first strcpy_s of the load, which asks which vector width the processor
// runs, so that what moved off the load path is still seen.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>

namespace {

using CopyFn = int (*)(char *, size_t, const char *);

void *Load(benchmark::State &state)
{
    void *h = dlopen(R274_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        state.SkipWithError(dlerror());
    }
    return h;
}

void BM_LoadUnload(benchmark::State &state)
{
    for (auto _ : state) {
        void *h = Load(state);
        if (h == nullptr) {
            return;
        }
        dlclose(h);
    }
}
BENCHMARK(BM_LoadUnload)->Unit(benchmark::kMicrosecond);

void BM_LoadCopyUnload(benchmark::State &state)
{
    char dest[32];
    for (auto _ : state) {
        void *h = Load(state);
        if (h == nullptr) {
            return;
        }
        auto copy = reinterpret_cast<CopyFn>(dlsym(h, "strcpy_s"));
        if (copy == nullptr || copy(dest, sizeof dest, "first copy of this load") != 0) {
            state.SkipWithError("strcpy_s missing or failed");
            dlclose(h);
            return;
        }
        dlclose(h);
    }
}
BENCHMARK(BM_LoadCopyUnload)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Loaded once before timing, so that the first load's disk reads and the
    // runtime libraries' own first loads are not counted.
    void *h = dlopen(R274_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        std::fprintf(stderr, "dlopen %s: %s\n", R274_PLUGIN_PATH, dlerror());
        return 1;
    }
    dlclose(h);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
