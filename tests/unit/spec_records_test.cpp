// Decoded calibration records and serial numbers, from images built by field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cam_log.h"
#include "otp_image_builder.h"
#include "sensor/r274xqd_spec.h"
#include "test_support.h"

namespace {

using namespace HalCamera;
using r274test::OtpImageBuilder;

// Opens the store to the test that lays a record over it.
class Probe : public R274XQDSpec {
public:
    using R274XQDSpec::m_otpData;
};

// Stores the image in a new object. The result is checked with EXPECT_EQ because the ASSERT macros
// need a function that returns void.
std::unique_ptr<Probe> WithImage(const OtpImageBuilder &b)
{
    auto spec = std::make_unique<Probe>();
    EXPECT_EQ(spec->SetOTP(b.data()), 0);
    return spec;
}

// Gives a record with every byte set to v, so that a field the call doesn't write can be told from
// one it sets to zero. T must be a plain record, as memset writes straight over it.
template <typename T>
T Filled(uint8_t v)
{
    T rec;
    std::memset(&rec, v, sizeof(rec));
    return rec;
}

size_t ErrorCount(const r274test::LogCapture &logs)
{
    size_t n = 0;
    for (const auto &r : logs.Records()) {
        n += r.level == LOG_ERROR ? 1 : 0;
    }
    return n;
}

// The pattern runs two bytes past the 38 that are copied. Image bytes 38 and 39 are 0xA6 and 0xA7,
// so a copy that is too long would replace the 0xAB in reserved.
TEST(OtpInfo, ModuleInformationIsTheFirst38Bytes)
{
    OtpImageBuilder b;
    b.Pattern(0, 40, 0x80);
    auto spec = WithImage(b);
    auto rec = Filled<modid_otp_t>(0xAB);
    ASSERT_EQ(spec->GetOtpInfo(OTP_MODULE_INFO, &rec), 0);
    EXPECT_EQ(std::vector<uint8_t>(rec.modInfo, rec.modInfo + 38), b.Slice(0, 38));
    EXPECT_EQ(rec.reserved[0], 0xAB); // bytes 38 and 39 keep the caller's content
    EXPECT_EQ(rec.reserved[1], 0xAB);
    EXPECT_EQ(rec.modInfoLen, 38u);
}

// Every stop gets its own codes and byte, so an exchange between stops, or between the first and
// second code, would show. The values 0xFF08 and 0xF4 have their top bit set: they must come out
// as 0xFF08 and 0xF4, without a sign carried into the wider field.
TEST(OtpInfo, ApertureCalibrationPerStop)
{
    OtpImageBuilder b;
    b.VaCodes(OtpImageBuilder::F14, 0x0102, 0x0A0B)
        .VaCodes(OtpImageBuilder::F20, 0x0304, 0x0C0D)
        .VaCodes(OtpImageBuilder::F28, 0x0506, 0x0E0F)
        .VaCodes(OtpImageBuilder::F40, 0xFF08, 0x1011)
        .VaApertureByte(OtpImageBuilder::F14, 0x11)
        .VaApertureByte(OtpImageBuilder::F20, 0x22)
        .VaApertureByte(OtpImageBuilder::F28, 0x33)
        .VaApertureByte(OtpImageBuilder::F40, 0xF4);
    auto spec = WithImage(b);
    auto rec = Filled<va_otp_t>(0xCD);
    ASSERT_EQ(spec->GetOtpInfo(OTP_VA_CALIB, &rec), 0);
    EXPECT_EQ(rec.num, 4u);
    const struct {
        float f;
        uint16_t first, second;
        uint32_t byte;
    } expected[] = {{1.4f, 0x0102, 0x0A0B, 0x11}, {2.0f, 0x0304, 0x0C0D, 0x22},
                    {2.8f, 0x0506, 0x0E0F, 0x33}, {4.0f, 0xFF08, 0x1011, 0xF4}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rec.entry[i].fNumber, expected[i].f) << i;
        EXPECT_EQ(rec.entry[i].codeFirst, expected[i].first) << i;
        EXPECT_EQ(rec.entry[i].codeSecond, expected[i].second) << i;
        EXPECT_EQ(rec.entry[i].apertureByte, expected[i].byte) << i; // zero-extended
    }
}

// Single bytes, one word and the 208-byte block are gathered into one record. The module id is the
// high byte of moduleVendorId and the vendor id the low one: 0x4E and 0x21 give 0x4E21.
TEST(OtpInfo, StabiliserCalibration)
{
    OtpImageBuilder b;
    b.ModuleId(0x4E).VendorId(0x21).Byte(0x46, 0x46).Byte(0x44, 0x44).Byte(0x38, 0x9C).Word(0x47, 0xBEEF);
    // Two patterned bytes lie on each side of the block, so a copy from the wrong start would
    // differ.
    b.Pattern(OtpImageBuilder::kOisCalib - 2, OtpImageBuilder::kOisCalibLen + 4, 0x10);
    // Run once without and once with a use case type set; otpUseCaseFlag is the one field that
    // changes, from 0 to 1.
    for (bool announced : {false, true}) {
        auto spec = WithImage(b);
        if (announced) {
            spec->SetOtpUseCaseType(2);
        }
        auto rec = Filled<ois_otp_t>(0xEE);
        ASSERT_EQ(spec->GetOtpInfo(OTP_OIS_CALIB, &rec), 0);
        EXPECT_EQ(rec.otpByte0046, 0x46);
        EXPECT_EQ(rec.otpByte0044, 0x44);
        EXPECT_EQ(rec.otpByte0038, 0x9Cu);
        EXPECT_EQ(rec.moduleVendorId, 0x4E21);
        EXPECT_EQ(rec.otpWord0047, 0xBEEF);
        EXPECT_EQ(std::vector<uint8_t>(rec.oisCalib, rec.oisCalib + 208),
                  b.Slice(OtpImageBuilder::kOisCalib, OtpImageBuilder::kOisCalibLen));
        EXPECT_EQ(rec.otpUseCaseFlag, announced ? 1 : 0);
        EXPECT_EQ(rec.reserved1[0], 0xEE); // unlisted bytes are not written
        EXPECT_EQ(rec.reserved3[0], 0xEE);
    }
}

// Driver IC type 1 halves the lens position and type 2 quarters it, as signed shifts: 400 becomes
// 200 or 100, and -2 becomes -1 in both. A division by 4 would turn -2 into 0. Other types leave
// the position alone. The type code is 0 for types 0, 1 and 2, and the stored byte for the others
// tried.
TEST(OtpInfo, AutoFocusPointsFollowTheDriverIc)
{
    const struct {
        uint8_t driverIc;
        uint16_t typeCode;
        int16_t lens400, lensMinus2;
    } cases[] = {{0, 0, 400, -2}, {1, 0, 200, -1}, {2, 0, 100, -1}, {3, 3, 400, -2}, {0xFF, 0xFF, 400, -2}};
    for (const auto &c : cases) {
        OtpImageBuilder b;
        // Lens positions alternate between 400 and -2, so both expected values are checked twice,
        // and the extreme distances and temperatures must keep their sign.
        b.VcmDriverIcType(c.driverIc).AfPoint(0, 300, 400, -20).AfPoint(1, 1000, -2, 25).AfPoint(2, -5, 400, 0)
            .AfPoint(3, 32767, -2, -32768);
        auto spec = WithImage(b);
        auto rec = Filled<AFCalibrationOTPData>(0x77);
        ASSERT_EQ(spec->GetOtpInfo(OTP_AF_CALIB, &rec), 0);
        EXPECT_EQ(rec.version, 1);
        EXPECT_EQ(rec.reservedAllSet, -1);
        EXPECT_EQ(rec.num, 4u);
        EXPECT_EQ(rec.driverIcTypeCode, c.typeCode) << int(c.driverIc);
        const AFCalibrationPoint expected[] = {
            {300, c.lens400, -20}, {1000, c.lensMinus2, 25}, {-5, c.lens400, 0}, {32767, c.lensMinus2, -32768}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rec.points[i].targetDistance, expected[i].targetDistance) << int(c.driverIc) << " " << i;
            EXPECT_EQ(rec.points[i].lensPos, expected[i].lensPos) << int(c.driverIc) << " " << i;
            EXPECT_EQ(rec.points[i].temperature, expected[i].temperature) << int(c.driverIc) << " " << i;
        }
        EXPECT_EQ(rec.reserved[0], 0x77); // only the first 38 bytes are written
    }
}

// Only point 0 is set, yet the conversion runs and logs for all four points. The calibration
// message shows the position after conversion, 200 for a stored 400 with type 1.
TEST(OtpInfo, AutoFocusMessagesCarryTheConvertedPosition)
{
    OtpImageBuilder b;
    b.VcmDriverIcType(1).AfPoint(0, 300, 400, -20);
    auto spec = WithImage(b);
    r274test::LogCapture logs;
    AFCalibrationOTPData rec {};
    ASSERT_EQ(spec->GetOtpInfo(OTP_AF_CALIB, &rec), 0);
    EXPECT_EQ(logs.CountContaining("Dac2pos<274>: Dac2pos: driver ic type is 1"), 4u);
    EXPECT_EQ(logs.CountContaining(
                  "GetAfCalibOtp<304>: GetAfCalibOtp targetDistance = 300, lensPos = 200, temperature = -20 \n"),
              1u);
}

// The output pointer is checked first, then whether an image was stored, and last whether the type
// is known. Each refusal gives -1 with its own message.
TEST(OtpInfo, RefusalsAndTheirOrder)
{
    auto spec = std::make_unique<Probe>();
    modid_otp_t rec {};
    {
        r274test::LogCapture logs;
        EXPECT_EQ(spec->GetOtpInfo(OTP_MODULE_INFO, nullptr), -1); // the null test comes first
        EXPECT_EQ(logs.CountContaining("GetOtpInfo<313>: GetOtpInfo output buffer is invalid\n"), 1u);
        EXPECT_EQ(logs.CountContaining("none OTP saved"), 0u);
    }
    {
        r274test::LogCapture logs;
        EXPECT_EQ(spec->GetOtpInfo(OTP_MODULE_INFO, &rec), -1);
        EXPECT_EQ(logs.CountContaining("GetOtpInfo<317>: GetOtpInfo none OTP saved yet\n"), 1u);
    }
    ASSERT_EQ(spec->SetOTP(OtpImageBuilder().data()), 0);
    // The level is a global shared with the other tests, so it is saved here and put back after
    // the loop. The loop uses EXPECT macros, which don't return early; an ASSERT that failed there
    // would skip the restore.
    const int32_t savedLevel = gHalLogLevel;
    gHalLogLevel = 5;
    for (int32_t type : {1, 5, 7, 13, 34, 36, -1}) {
        // A new capture for each type, so the counts below belong to that type alone.
        r274test::LogCapture logs;
        auto buf = Filled<ois_otp_t>(0x5A);
        EXPECT_EQ(spec->GetOtpInfo(static_cast<sensor_otp_e>(type), &buf), -1) << type;
        EXPECT_EQ(ErrorCount(logs), 0u) << type;
        EXPECT_EQ(logs.CountContaining("GetOtpInfo<336>: GetOtpInfo no implement type=" + std::to_string(type) + "\n"),
                  1u);
        EXPECT_EQ(buf.otpByte0046, 0x5A);
    }
    gHalLogLevel = savedLevel;
}

// The range takes its start from point 0 and its end from point 2. Unlike the auto-focus points,
// positions are shifted here as unsigned 16-bit values: -2 is 0xFFFE, which gives 0x7FFF (32767)
// for type 1 and 0x3FFF for type 2. For type 0 it stays 0xFFFE and is not extended to 32 bits.
TEST(VcmOtpInfo, RangeFromPointsZeroAndTwo)
{
    const struct {
        uint8_t driverIc;
        int16_t lens0, lens2;
        uint32_t start, end;
    } cases[] = {
        {0, 400, 1000, 400, 1000},  {1, 400, 1000, 200, 500},      {2, 400, 1000, 100, 250},
        {3, 400, 1000, 400, 1000},  {1, -2, 400, 32767, 200},      {2, -2, -1, 0x3FFF, 0x3FFF},
        {0, -2, -32768, 0xFFFE, 0x8000},
    };
    for (const auto &c : cases) {
        OtpImageBuilder b;
        // Point 1 holds 77, a value that appears in no expected range, so using the wrong point
        // would show.
        b.VcmDriverIcType(c.driverIc).AfPoint(0, 1, c.lens0, 2).AfPoint(1, 3, 77, 4).AfPoint(2, 5, c.lens2, 6);
        b.Byte(0x38, 0x83).Byte(0x3A, 0x3A).Byte(0x35, 0xF5);
        auto spec = WithImage(b);
        // Whatever the caller's record held, the range is written whole.
        auto rec = Filled<kxa_af_otp>(0xFF);
        ASSERT_EQ(spec->GetVcmOtpInfo(&rec, 123), 0);
        EXPECT_EQ(rec.startCode, c.start) << int(c.driverIc) << " " << c.lens0;
        EXPECT_EQ(rec.endCode, c.end) << int(c.driverIc) << " " << c.lens2;
        EXPECT_EQ(rec.otpByte0038, 0x83u);
        EXPECT_EQ(rec.otpByte003A, 0x3Au);
        EXPECT_EQ(rec.otpByte0035, 0xF5u);
        EXPECT_EQ(rec.reserved[0], 0xFF);
    }
}

// A null record is refused without a message. An object with no image is not refused, unlike in
// GetOtpInfo.
TEST(VcmOtpInfo, NullRecordAndUnsavedImage)
{
    auto spec = std::make_unique<Probe>();
    r274test::LogCapture logs;
    EXPECT_EQ(spec->GetVcmOtpInfo(nullptr, 0), -1);
    EXPECT_TRUE(logs.Texts().empty());
    // Before any image the zero-filled store is decoded.
    auto rec = Filled<kxa_af_otp>(0x11);
    EXPECT_EQ(spec->GetVcmOtpInfo(&rec, 0), 0);
    EXPECT_EQ(rec.startCode, 0u);
    EXPECT_EQ(rec.endCode, 0u);
    EXPECT_EQ(rec.otpByte0035, 0u);
    EXPECT_EQ(logs.CountContaining("GetVcmOtpInfo<252>: GetVcmOtpInfo rang[0 ~ 0] 0"), 1u);
}

// An unknown type is refused with a message and leaves the record alone. A null record is refused
// in silence, so the capture still holds one message at the end.
TEST(OtpMiscInfo, SunDetectState)
{
    auto spec = std::make_unique<Probe>();
    misc_otp_t misc {0xAA};
    EXPECT_EQ(spec->GetOtpMiscInfo(OTP_MISC_SUN_DETECT, &misc), 0); // before any image: the zero store
    EXPECT_EQ(misc.sunDetectState, 0);
    ASSERT_EQ(spec->SetOTP(OtpImageBuilder().SunDetectState(0xC3).data()), 0);
    {
        r274test::LogCapture logs;
        EXPECT_EQ(spec->GetOtpMiscInfo(OTP_MISC_SUN_DETECT, &misc), 0);
        EXPECT_EQ(misc.sunDetectState, 0xC3);
        EXPECT_EQ(logs.CountContaining("GetSunDetectOtp<684>: sun detect state: 195"), 1u);
    }
    {
        r274test::LogCapture logs;
        misc.sunDetectState = 0x5A;
        EXPECT_EQ(spec->GetOtpMiscInfo(static_cast<sensor_otp_misc_e>(1), &misc), -1);
        EXPECT_EQ(misc.sunDetectState, 0x5A);
        EXPECT_EQ(logs.CountContaining("GetOtpMiscInfo<700>: no implement type=1\n"), 1u);
        EXPECT_EQ(spec->GetOtpMiscInfo(OTP_MISC_SUN_DETECT, nullptr), -1);
        EXPECT_EQ(logs.Texts().size(), 1u);
    }
}

// One row for each serial-number query. Both have the same signature, so a pointer to the member
// function lets the same checks run on GetSN and GetVaSN.
struct SnCase {
    const char *name;
    int32_t (R274XQDSpec::*query)(_CameraSn *);
    size_t offset;
    size_t len;
    const char *unsavedText;
    const char *copyFailedText;
};

const SnCase kSnCases[] = {
    {"GetSN", &R274XQDSpec::GetSN, OtpImageBuilder::kSnFuseId, 30, "GetSN<191>: GetSN otpData is no init\n",
     "T:0 GetSN<204>: GetSN memcpy_s failed\n"},
    {"GetVaSN", &R274XQDSpec::GetVaSN, OtpImageBuilder::kVaSn, 5, "GetVaSN<214>: GetVaSN otpData is no init\n",
     "T:0 GetVaSN<228>: GetVaSN memcpy_s failed\n"},
};

// The test for a stored image comes before the null test, so even a null record logs the unsaved
// message; that is why two calls give two messages. GetOtpInfo does it the other way round.
TEST(SerialNumbers, RefusedBeforeAnyImage)
{
    for (const auto &c : kSnCases) {
        auto spec = std::make_unique<Probe>();
        r274test::LogCapture logs;
        auto sn = Filled<_CameraSn>(0x3C);
        // The pointer to member is applied to the raw pointer because unique_ptr has no ->*
        // operator.
        EXPECT_EQ((spec.get()->*c.query)(&sn), -1) << c.name;
        EXPECT_EQ((spec.get()->*c.query)(nullptr), -1) << c.name;
        EXPECT_EQ(logs.CountContaining(c.unsavedText), 2u) << c.name;
        EXPECT_EQ(sn.sn[0], 0x3C);
        EXPECT_EQ(sn.snLen, 0x3C);
    }
}

TEST(SerialNumbers, CopiedAsStoredThenZeros)
{
    OtpImageBuilder b;
    // Each pattern covers one byte before and one after its serial number: 1 + 30 + 1 = 32 and 1 +
    // 5 + 1 = 7. The second starts at 0, so its serial number is 1 to 5 and differs from the zero
    // padding.
    b.Pattern(OtpImageBuilder::kSnFuseId - 1, 32, 0xC0).Pattern(OtpImageBuilder::kVaSn - 1, 7, 0x00);
    for (const auto &c : kSnCases) {
        auto spec = WithImage(b);
        auto sn = Filled<_CameraSn>(0xFF);
        {
            r274test::LogCapture logs;
            EXPECT_EQ((spec.get()->*c.query)(nullptr), -1) << c.name;
            EXPECT_TRUE(logs.Texts().empty()) << c.name;
        }
        ASSERT_EQ((spec.get()->*c.query)(&sn), 0) << c.name;
        std::vector<uint8_t> expected = b.Slice(c.offset, c.len);
        // The field holds 40 bytes, so 10 or 35 zeros must follow the serial number in place of
        // the caller's 0xFF.
        expected.resize(40, 0);
        EXPECT_EQ(std::vector<uint8_t>(sn.sn, sn.sn + 40), expected) << c.name;
        EXPECT_EQ(sn.snLen, c.len) << c.name;
    }
}

TEST(SerialNumbers, ARefusedCopyIsReportedInTheQuerysOwnWords)
{
    // A record laid over the serial number in the store itself: the bounded
    // copy refuses the overlap and clears the record; the query reports
    // that one step and still answers with the length.
    for (const auto &c : kSnCases) {
        auto spec = WithImage(OtpImageBuilder().Pattern(0, OtpImageBuilder::kSnFuseId + 30, 0x41));
        // The record starts two bytes before the source, so the two ranges overlap. The record is
        // part of the object's own store, so spec must outlive it, and the copy that clears the
        // record also changes the image.
        auto *sn = reinterpret_cast<_CameraSn *>(spec->m_otpData + c.offset - 2);
        r274test::LogCapture logs;
        ASSERT_EQ((spec.get()->*c.query)(sn), 0) << c.name;
        // The whole list is compared, so an extra message from any other step would fail the test
        // too.
        EXPECT_EQ(logs.Texts(), std::vector<std::string> {c.copyFailedText}) << c.name;
        EXPECT_EQ(ErrorCount(logs), 1u) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(sn->sn, sn->sn + 40), std::vector<uint8_t>(40, 0)) << c.name;
        EXPECT_EQ(sn->snLen, c.len) << c.name;
    }
}

// The length is the fixed 30, not a count of non-zero bytes, so an all-zero serial number is still
// answered as a success. The bytes before it are filled with 0x99 so that reading too early would
// show.
TEST(SerialNumbers, ZeroFuseIdStillHasItsLength)
{
    auto spec = WithImage(OtpImageBuilder().Fill(0x99, 0, OtpImageBuilder::kSnFuseId));
    auto sn = Filled<_CameraSn>(0xFF);
    ASSERT_EQ(spec->GetSN(&sn), 0);
    EXPECT_EQ(std::vector<uint8_t>(sn.sn, sn.sn + 40), std::vector<uint8_t>(40, 0));
    EXPECT_EQ(sn.snLen, 30);
}

} // namespace
