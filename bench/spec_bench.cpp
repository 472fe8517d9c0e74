// The hot paths of the module object next to what they cannot beat: GetOTP
// (six virtual apertures and the whole image) against a bare copy of the
// image, and the first checksum of an image against a plain vectorised sum
// of the same bytes. Diagnostics are off (gHalLogLevel 0), as on a device.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cam_log.h"
#include "sensor/r274xqd_spec.h"
#include "tests/support/otp_image_builder.h"

namespace {

using r274test::OtpImageBuilder;

class BenchSpec : public HalCamera::R274XQDSpec {
public:
    void ForgetVerdict() { m_otpTestResult = -1; }
};

OtpImageBuilder Image()
{
    OtpImageBuilder b;
    b.Pattern(0, OtpImageBuilder::kSize, 0x5B).ModuleId(0x4E);
    b.VaCodes(OtpImageBuilder::F20, 2000, 2250).VaCodes(OtpImageBuilder::F28, 3000, 3250);
    return b.FixChecksum();
}

void BM_GetOTP(benchmark::State &state)
{
    gHalLogLevel = 0;
    auto spec = std::make_unique<BenchSpec>();
    spec->SetOTP(Image().data());
    std::vector<uint8_t> out(OtpImageBuilder::kSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(spec->GetOTP(out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * OtpImageBuilder::kSize);
}
BENCHMARK(BM_GetOTP);

void BM_MemcpyImage(benchmark::State &state)
{
    const OtpImageBuilder image = Image();
    std::vector<uint8_t> out(OtpImageBuilder::kSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(out.data());
        std::memcpy(out.data(), image.data(), OtpImageBuilder::kSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * OtpImageBuilder::kSize);
}
BENCHMARK(BM_MemcpyImage);

void BM_FirstChecksum(benchmark::State &state)
{
    gHalLogLevel = 0;
    auto spec = std::make_unique<BenchSpec>();
    spec->SetOTP(Image().data());
    for (auto _ : state) {
        spec->ForgetVerdict();
        benchmark::DoNotOptimize(spec->GetOTPTestResult());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * OtpImageBuilder::kChecksumEnd);
}
BENCHMARK(BM_FirstChecksum);

// The plain loop, vectorised by the compiler (GCC vectorises only from -O3).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O3")))
#endif
__attribute__((noinline)) uint32_t PlainByteSum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += p[i];
    }
    return sum;
}

void BM_PlainByteSum(benchmark::State &state)
{
    const OtpImageBuilder image = Image();
    const uint8_t *bytes = image.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(PlainByteSum(bytes, OtpImageBuilder::kChecksumEnd) % 0xFFFF);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * OtpImageBuilder::kChecksumEnd);
}
BENCHMARK(BM_PlainByteSum);

} // namespace

BENCHMARK_MAIN();
