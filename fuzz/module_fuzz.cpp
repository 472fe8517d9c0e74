// Arbitrary images through SetOTP and every query, and arbitrary lengths
// and buffers through the raw-info and fuse-id exports. Every host record
// and buffer is a heap block of exactly its size, so AddressSanitizer sees
// any access past it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cam_log.h"
#include "sensor/r274xqd_spec.h"

namespace {

constexpr size_t kImageSize = 57432;

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;

    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = v << 8 | (pos < size ? data[pos++] : 0u);
        }
        return v;
    }
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
};

template <typename T>
std::unique_ptr<T> Record()
{
    // Filled with a pattern so reads of unwritten bytes are defined but not zero.
    auto *raw = static_cast<T *>(::operator new(sizeof(T)));
    std::memset(static_cast<void *>(raw), 0xA5, sizeof(T));
    return std::unique_ptr<T>(raw);
}

// Every query of the module. The services that take a temporary image copy
// of their own are the slow ones; `withCopies` leaves them out of a pass.
void QueryEverything(HalCamera::ISensorSpec &spec, const std::vector<uint8_t> &image, Reader &in, bool withCopies)
{
    spec.GetOTPTestResult();
    spec.GetOTPTestResult();
    spec.GetE2promStatus();
    spec.OemOtpSupport();
    spec.GetOtpFlag();

    {
        std::vector<uint8_t> out(640); // room for the largest record
        spec.GetOtpInfo(static_cast<HalCamera::sensor_otp_e>(in.U32()), out.data());
    }
    spec.GetOtpInfo(HalCamera::OTP_MODULE_INFO, Record<HalCamera::modid_otp_t>().get());
    spec.GetOtpInfo(HalCamera::OTP_VA_CALIB, Record<HalCamera::va_otp_t>().get());
    spec.GetOtpInfo(HalCamera::OTP_OIS_CALIB, Record<HalCamera::ois_otp_t>().get());
    spec.GetOtpInfo(HalCamera::OTP_AF_CALIB, Record<HalCamera::AFCalibrationOTPData>().get());
    spec.GetOtpInfo(HalCamera::OTP_AF_CALIB, nullptr);

    auto vcm = Record<HalCamera::kxa_af_otp>();
    std::memset(vcm.get(), 0, sizeof(*vcm));
    spec.GetVcmOtpInfo(vcm.get(), 0);
    spec.GetOtpMiscInfo(static_cast<HalCamera::sensor_otp_misc_e>(in.U8() & 1u), Record<HalCamera::misc_otp_t>().get());
    spec.GetSN(Record<HalCamera::_CameraSn>().get());
    spec.GetVaSN(Record<HalCamera::_CameraSn>().get());

    static std::vector<uint8_t> back(kImageSize);
    spec.GetOTP(back.data());
    spec.GetSensorType();
    if (!withCopies) {
        return;
    }
    auto debug = Record<HalCamera::_OtpDebugInfo>();
    spec.GetOtpDebugInfo(*debug);
    std::vector<char> chars;
    std::vector<uint8_t> bytes;
    spec.GetOtpValue(chars, "awb");
    spec.GetOtpValue(bytes, "fuseid");
    auto fuse = Record<camerafuseid_t>();
    spec.GetFuseidData(image.data(), *fuse);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in {data, size};
    const uint8_t mode = in.U8();
    // One input in eight formats every message, so the arguments of each are
    // exercised too; the rest run silent, which keeps the campaign fast.
    gHalLogLevel = (mode & 0xE0u) == 0 ? 5 : 0;
    HalCamera::R274XQDSpec spec;

    std::vector<uint8_t> image(kImageSize, 0);
    const size_t take = size - in.pos < kImageSize ? size - in.pos : kImageSize;
    std::memcpy(image.data(), data + in.pos, take);
    // Short inputs still reach the interesting fields at the end of the image.
    if ((mode & 1u) != 0 && take < kImageSize && take > 0) {
        std::memcpy(image.data() + (kImageSize - take), data + in.pos, take);
    }
    Reader tail {data, size, size > 16 ? size - 16 : 0};

    if ((mode & 2u) != 0) {
        spec.GetOTPTestResult(); // a verdict on the empty store first
    }
    spec.SetSensorName(std::string(reinterpret_cast<const char *>(data), size < 40 ? size : 40));
    spec.SetOtpUseCaseType(mode >> 4);
    spec.SetOTP(image.data());
    QueryEverything(spec, image, tail, (mode & 4u) != 0);

    // Raw info and fuse id with host buffers of exactly the length claimed;
    // lengths the store cannot take are passed with a small buffer, since
    // they must be refused before anything is read.
    const int32_t rawLength = static_cast<int32_t>(tail.U32());
    if (rawLength >= 0 && rawLength <= 70000) {
        // Exactly the length claimed (one byte for length 0, so the address
        // is not null): a read one past it is caught.
        std::vector<uint8_t> raw(rawLength > 0 ? static_cast<size_t>(rawLength) : 1, 0x5C);
        spec.SaveOtpRawInfo(raw.data(), rawLength);
    } else {
        std::vector<uint8_t> raw(16, 0x5C);
        spec.SaveOtpRawInfo(raw.data(), rawLength);
    }
    const int32_t fuseLength = static_cast<int32_t>(tail.U32() % 4096u) - 8;
    std::vector<uint8_t> fuse(fuseLength > 0 ? static_cast<size_t>(fuseLength) : 1, 0x3D);
    spec.SaveOtpFuseid(fuse.data(), fuseLength);
    spec.SaveOtpRawInfo(nullptr, rawLength);
    spec.SaveOtpFuseid(nullptr, fuseLength);

    QueryEverything(spec, image, tail, (mode & 8u) != 0);
    return 0;
}

// Each input takes and frees a dozen image-sized blocks: a small quarantine
// keeps them on warm pages instead of faulting in fresh ones every time.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=4";
}
