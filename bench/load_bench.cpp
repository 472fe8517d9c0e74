// What a host pays to load and unload the plug-in, as a tool that opens it
// once per image does: dlopen (relocations, the constructors that build the
// static objects) and dlclose (their teardown). The second case adds the
// first strcpy_s of the load, which asks which vector width the processor
// runs, so that what moved off the load path is still seen.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstddef>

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

// One load and unload before timing, so that the first load's disk reads are
// not counted.
void WarmUp()
{
    static const bool done = [] {
        void *h = dlopen(R274_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h != nullptr) {
            dlclose(h);
        }
        return true;
    }();
    (void)done;
}

void BM_LoadUnload(benchmark::State &state)
{
    WarmUp();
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
    WarmUp();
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

BENCHMARK_MAIN();
