// The host's view of the OTP services: the built plug-in loaded afresh for
// each test, every operation called by slot number, records read at the
// byte offsets the host uses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "otp_image_builder.h"
#include "plugin_loader.h"
#include "test_support.h"

using r274test::CallSlot;
using r274test::OtpImageBuilder;
namespace Slot = HalCamera::SpecSlot;

namespace {

// Equal to 0xE058: 0xE024 bytes of image, six virtual aperture entries of 8 bytes, and a last
// 4-byte word.
constexpr size_t kImageSize = 57432;
// The failure code of the Save and fuse id services, INT32_MIN as a signed value. The other
// services tested here report failure as -1, so the two must not be mixed up.
constexpr int32_t kFail = static_cast<int32_t>(0x80000000);

// Reads a value in the machine's byte order. It copies because record fields can lie at odd
// offsets, such as the uint16_t at 5 in the debug record, where a cast pointer would be
// misaligned. Nothing checks the range: offset plus sizeof(T) must stay within rec.
template <typename T>
T At(const std::vector<uint8_t> &rec, size_t offset)
{
    T v;
    std::memcpy(&v, rec.data() + offset, sizeof(v));
    return v;
}

// Copies len bytes starting at from. The caller keeps from + len within the vector.
std::vector<uint8_t> Range(const std::vector<uint8_t> &v, size_t from, size_t len)
{
    return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                v.begin() + static_cast<std::ptrdiff_t>(from + len));
}

// The image that most tests store. The fields are set over the patterned header, and the checksum
// is fixed last because it has to match the final bytes.
OtpImageBuilder ModuleImage()
{
    OtpImageBuilder b;
    b.Pattern(0, 0x60, 0x30).ModuleId(0x4E).VendorId(0x07).VcmDriverIcType(1);
    // Each aperture gets a pair of codes, and the pairs rise without overlapping: 10-20,
    // 2000-2250, 3000-3250, 4000-4090. The gaps between them are where the virtual aperture codes
    // fall.
    b.VaCodes(OtpImageBuilder::F14, 10, 20).VaCodes(OtpImageBuilder::F20, 2000, 2250)
        .VaCodes(OtpImageBuilder::F28, 3000, 3250).VaCodes(OtpImageBuilder::F40, 4000, 4090);
    b.VaApertureByte(OtpImageBuilder::F14, 0x81).VaApertureByte(OtpImageBuilder::F40, 0x84);
    // Distance, lens code and temperature of four points. The negative code and the negative
    // temperature show whether a reader keeps the sign.
    b.AfPoint(0, 300, 400, -20).AfPoint(1, 600, 500, 21).AfPoint(2, 1000, -2, 22).AfPoint(3, 2000, 900, 23);
    b.Pattern(OtpImageBuilder::kOisCalib, OtpImageBuilder::kOisCalibLen, 0x01);
    // The two fuse id areas get different patterns, so a service reading the wrong one cannot
    // match.
    b.Pattern(OtpImageBuilder::kEepromFuseId, 30, 0xA0).Pattern(OtpImageBuilder::kSnFuseId, 30, 0xD0);
    b.EepromExists(1).FixChecksum();
    return b;
}

// Each test loads its own plug-in, so neither a stored image nor a setting reaches the next test,
// and FreshObject can rely on an object nobody has touched.
class OtpSlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = std::make_unique<r274test::Plugin>();
        plugin_->GetSpec(spec_);
        ASSERT_NE(spec_, nullptr);
    }
    void TearDown() override
    {
        spec_.reset(); // the host's share goes before the library
        EXPECT_EQ(plugin_->Close(), 0);
    }
    const void *Spec() const { return spec_.get(); }
    int32_t Store(const OtpImageBuilder &b) const
    {
        return CallSlot<int32_t>(Spec(), Slot::SetOTP, static_cast<const void *>(b.data()));
    }

    // Declared before spec_ on purpose: members are destroyed in reverse order, so here too the
    // share would go before the library.
    std::unique_ptr<r274test::Plugin> plugin_;
    std::shared_ptr<HalCamera::ISensorSpec> spec_;
};

TEST_F(OtpSlots, FreshObject)
{
    std::vector<uint8_t> rec(64, 0x5A);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpInfo, 0, static_cast<void *>(rec.data())), -1);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetSN, static_cast<void *>(rec.data())), -1);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetVaSN, static_cast<void *>(rec.data())), -1);
    // The three failed calls must leave the buffer alone. This has to be compared before
    // GetOtpMiscInfo, which succeeds without an image and overwrites the first byte.
    EXPECT_EQ(rec, std::vector<uint8_t>(64, 0x5A));
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetE2promStatus), 1);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpMiscInfo, 0, static_cast<void *>(rec.data())), 0);
    EXPECT_EQ(rec[0], 0);
    EXPECT_TRUE(CallSlot<bool>(Spec(), Slot::OemOtpSupport));

    // Reading back works even when nothing is stored. The 0xAA fill proves that the zeros expected
    // below were written by the call.
    std::vector<uint8_t> out(kImageSize, 0xAA);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTP, static_cast<void *>(out.data())), 0);
    // The f-numbers of the six entries are filled in even for an empty image.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NE(At<float>(out, 0xE024 + 8 * i), 0.0f) << i;
    }
    EXPECT_EQ(At<uint16_t>(out, 0xE024 + 4), 0); // f/1.6 in an empty position range
    EXPECT_EQ(At<uint32_t>(out, 0xE024 + 48), 0u);
    EXPECT_EQ(Range(out, 0, 0xE024), std::vector<uint8_t>(0xE024, 0));
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTP, static_cast<void *>(nullptr)), -1);
}

TEST_F(OtpSlots, DecodedRecordsAtTheHostsOffsets)
{
    const OtpImageBuilder b = ModuleImage();
    ASSERT_EQ(Store(b), 0);

    // The fill makes bytes that a record skips or does not reach recognisable.
    std::vector<uint8_t> rec(600, 0xEE);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpInfo, 0, static_cast<void *>(rec.data())), 0);
    EXPECT_EQ(Range(rec, 0, 38), b.Slice(0, 38));
    // The 38 copied bytes are followed by two bytes of padding that stay untouched, so that the
    // length lands on the 4-byte boundary at 40.
    EXPECT_EQ(rec[38], 0xEE);
    EXPECT_EQ(At<uint32_t>(rec, 40), 38u);

    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpInfo, 6, static_cast<void *>(rec.data())), 0);
    // A count, then 12-byte entries: the f-number, two 16-bit codes at +4 and +6, and a 32-bit
    // value at +8. Entry 3 thus starts at 4 + 36 = 40 and its upper code lies at 46.
    EXPECT_EQ(At<uint32_t>(rec, 0), 4u);
    EXPECT_EQ(At<float>(rec, 4 + 12 * 1), 2.0f);
    EXPECT_EQ(At<uint16_t>(rec, 4 + 12 * 1 + 4), 2000);
    EXPECT_EQ(At<uint16_t>(rec, 4 + 12 * 1 + 6), 2250);
    EXPECT_EQ(At<uint32_t>(rec, 4 + 12 * 0 + 8), 0x81u);
    EXPECT_EQ(At<float>(rec, 4 + 12 * 3), 4.0f);
    EXPECT_EQ(At<uint16_t>(rec, 4 + 12 * 3 + 6), 4090);
    EXPECT_EQ(At<uint32_t>(rec, 4 + 12 * 3 + 8), 0x84u);

    std::fill(rec.begin(), rec.end(), 0xEE);
    CallSlot<void>(Spec(), Slot::SetOtpUseCaseType, static_cast<uint8_t>(2));
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpInfo, 12, static_cast<void *>(rec.data())), 0);
    EXPECT_EQ(rec[0], b.bytes()[0x46]);
    EXPECT_EQ(rec[1], b.bytes()[0x44]);
    // One image byte widened to 32 bits: the upper three bytes must be written as zero over the
    // fill.
    EXPECT_EQ(At<uint32_t>(rec, 4), b.bytes()[0x38]);
    // Module id 0x4E in the high byte, vendor id 0x07 in the low one.
    EXPECT_EQ(At<uint16_t>(rec, 172), 0x4E07);
    // The image stores this value high byte first, while the record holds it in the machine's
    // order.
    EXPECT_EQ(At<uint16_t>(rec, 176), (b.bytes()[0x47] << 8) | b.bytes()[0x48]);
    EXPECT_EQ(Range(rec, 178, 208), b.Slice(0x4B2E, 208));
    EXPECT_EQ(rec[578], 1);

    std::fill(rec.begin(), rec.end(), 0xEE);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpInfo, 35, static_cast<void *>(rec.data())), 0);
    EXPECT_EQ(At<int32_t>(rec, 0), 1);
    EXPECT_EQ(At<int32_t>(rec, 4), -1);
    EXPECT_EQ(At<uint32_t>(rec, 8), 4u);
    EXPECT_EQ(At<uint16_t>(rec, 12), 0);
    // The lens codes come out halved, 400 as 200 and -2 as -1, while distances and temperatures
    // pass unchanged. The points start at 14 and take 6 bytes each, so the last one ends at 37 and
    // byte 38 keeps its fill.
    const int16_t points[4][3] = {{300, 200, -20}, {600, 250, 21}, {1000, -1, 22}, {2000, 450, 23}};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(At<int16_t>(rec, 14 + 6 * i + 2 * j), points[i][j]) << i << " " << j;
        }
    }
    EXPECT_EQ(rec[38], 0xEE);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpInfo, 36, static_cast<void *>(rec.data())), -1);

    std::fill(rec.begin(), rec.end(), 0xFF);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetVcmOtpInfo, static_cast<void *>(rec.data()), 0), 0);
    EXPECT_EQ(At<uint32_t>(rec, 0), 200u);
    // The same stored -2 that gives -1 above is taken as unsigned here: 0xFFFE halved is 0x7FFF.
    EXPECT_EQ(At<uint32_t>(rec, 4), 0x7FFFu);
    EXPECT_EQ(At<uint32_t>(rec, 40), b.bytes()[0x38]);
    EXPECT_EQ(At<uint32_t>(rec, 44), b.bytes()[0x3A]);
    EXPECT_EQ(At<uint32_t>(rec, 48), b.bytes()[0x35]);

    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpMiscInfo, 0, static_cast<void *>(rec.data())), 0);
    EXPECT_EQ(rec[0], b.bytes()[0x57]);
}

TEST_F(OtpSlots, SerialNumbersVerdictAndPresence)
{
    const OtpImageBuilder b = ModuleImage();
    ASSERT_EQ(Store(b), 0);
    // A serial number record has 40 bytes for the number, zero-filled behind it, and its length in
    // byte 40.
    std::vector<uint8_t> sn(41, 0xFF);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetSN, static_cast<void *>(sn.data())), 0);
    EXPECT_EQ(Range(sn, 0, 30), b.Slice(0xE002, 30));
    EXPECT_EQ(Range(sn, 30, 10), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(sn[40], 30);
    // Reuses the buffer that holds the 30-byte number, so the zeros from byte 5 on prove that the
    // old tail was cleared.
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetVaSN, static_cast<void *>(sn.data())), 0);
    EXPECT_EQ(Range(sn, 0, 5), b.Slice(0x4F, 5));
    EXPECT_EQ(Range(sn, 5, 35), std::vector<uint8_t>(35, 0));
    EXPECT_EQ(sn[40], 5);

    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTPTestResult), 0);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetE2promStatus), 0);

    OtpImageBuilder failing = b;
    // Flipping the lowest bit gives a checksum that surely differs from the right one. The
    // presence value 2 must turn the status from 0 to 1.
    failing.Checksum(static_cast<uint16_t>(b.ValidChecksum() ^ 1)).EepromExists(2);
    // The index is set before the failing image is judged, because the verdict changes it.
    CallSlot<void>(Spec(), Slot::SetSensorIndex, 4);
    ASSERT_EQ(Store(failing), 0);
    // The order of these calls matters. The first verdict on the failing image is -1 and leaves
    // the sensor index at -1; later verdicts return 4, the index set above.
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTPTestResult), -1);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetSensorIndex), -1);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTPTestResult), 4);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTPTestResult), 4);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetE2promStatus), 1);
}

TEST_F(OtpSlots, ReadBackWithVirtualApertures)
{
    const OtpImageBuilder b = ModuleImage();
    ASSERT_EQ(Store(b), 0);
    std::vector<uint8_t> out(kImageSize, 0);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTP, static_cast<void *>(out.data())), 0);
    const float fNumbers[] = {1.6f, 1.8f, 2.2f, 2.5f, 3.2f, 3.5f};
    // Each code lies in the gap between two calibrated pairs: 1460 and 1745 between 20 and 2000,
    // 2455 and 2755 between 2250 and 3000, 3775 and 3875 between 3250 and 4000.
    const uint16_t codes[] = {1460, 1745, 2455, 2755, 3775, 3875};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(At<float>(out, 0xE024 + 8 * i), fNumbers[i]) << i;
        EXPECT_EQ(At<uint16_t>(out, 0xE024 + 8 * i + 4), codes[i]) << i;
        EXPECT_EQ(At<uint16_t>(out, 0xE024 + 8 * i + 6), 0) << i;
    }
    // Apart from the 48 bytes of the table, the read-back is the stored image, including the last
    // 4 bytes behind it.
    EXPECT_EQ(Range(out, 0, 0xE024), b.Slice(0, 0xE024));
    EXPECT_EQ(Range(out, 0xE024 + 48, kImageSize - 0xE024 - 48), b.Slice(0xE024 + 48, kImageSize - 0xE024 - 48));
}

TEST_F(OtpSlots, CommonServicesSeeTheModule)
{
    const OtpImageBuilder b = ModuleImage();
    ASSERT_EQ(Store(b), 0);
    std::vector<uint8_t> info(45, 0x3C);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOtpDebugInfo, static_cast<void *>(info.data())), 0);
    EXPECT_EQ(Range(info, 0, 5), b.Slice(0, 5));
    // This record is packed: after five plain bytes the first 16-bit value sits at offset 5, with
    // its two image bytes swapped into the machine's order.
    EXPECT_EQ(At<uint16_t>(info, 5), (b.bytes()[5] << 8) | b.bytes()[6]);
    EXPECT_EQ(At<uint16_t>(info, 11), (b.bytes()[11] << 8) | b.bytes()[12]);
    EXPECT_EQ(Range(info, 13, 32), std::vector<uint8_t>(32, 0x3C));

    // Starts with three elements so that the result shows replacement: six bytes must come back,
    // not nine.
    std::vector<char> awb(3, 'q');
    const std::string awbKey = "awb";
    CallSlot<void>(Spec(), Slot::GetOtpValueChar, &awb, &awbKey);
    EXPECT_EQ(std::vector<uint8_t>(awb.begin(), awb.end()), b.Slice(7, 6));
    std::vector<uint8_t> fuse;
    const std::string fuseKey = "fuseid";
    CallSlot<void>(Spec(), Slot::GetOtpValueByte, &fuse, &fuseKey);
    EXPECT_EQ(fuse, b.Slice(0xE002, 30));

    std::vector<uint8_t> sensorBuffer(37);
    for (size_t i = 0; i < sensorBuffer.size(); ++i) {
        sensorBuffer[i] = static_cast<uint8_t>(0x10 + i);
    }
    // The serial number starts at byte 7 and is 30 bytes long, so 37 is the shortest buffer that
    // holds it and 36 is refused.
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::SaveOtpFuseid, sensorBuffer.data(), 36), kFail);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::SaveOtpFuseid, sensorBuffer.data(), 37), 0);
    CallSlot<void>(Spec(), Slot::GetOtpValueByte, &fuse, &fuseKey);
    // The saved number, 0x17 to 0x34, now answers the "fuseid" key instead of the one from the
    // image.
    EXPECT_EQ(fuse, std::vector<uint8_t>(sensorBuffer.begin() + 7, sensorBuffer.end()));

    std::vector<uint8_t> raw(100, 0x99);
    // One byte more than 0xE000. The buffer holds just 100 bytes, so the length has to be refused
    // before anything is read from it.
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::SaveOtpRawInfo, raw.data(), 57345), kFail);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::SaveOtpRawInfo, raw.data(), -1), kFail);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::SaveOtpRawInfo, raw.data(), 100), 0);
    std::vector<uint8_t> out(kImageSize, 0);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTP, static_cast<void *>(out.data())), 0);
    EXPECT_EQ(Range(out, 0, 100), raw);
    EXPECT_EQ(Range(out, 100, 0x7D00), b.Slice(100, 0x7D00)); // untouched beyond the raw bytes

    std::vector<uint8_t> fuseRec(81, 0xEE);
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetFuseidData, static_cast<const void *>(b.data()),
                                static_cast<void *>(fuseRec.data())),
              0);
    // This service reads the image passed to it and takes the id at 0x7DFF, not the one at 0xE002
    // that the serial number comes from.
    EXPECT_EQ(Range(fuseRec, 0, 30), b.Slice(0x7DFF, 30));
    EXPECT_EQ(Range(fuseRec, 30, 50), std::vector<uint8_t>(50, 0));
    EXPECT_EQ(fuseRec[80], 30);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetFuseidData, static_cast<const void *>(nullptr),
                                static_cast<void *>(fuseRec.data())),
              kFail);
}

TEST_F(OtpSlots, SensorType)
{
    const struct {
        const char *name;
        // The match depends on case and on the full name: "IMX989_SUNNY" gives 3, its lower-case
        // form gives -1 like an unknown name.
        int8_t type;
    } cases[] = {{"IMX989_SUNNY", 3}, {"IMX989_M06_SUNNY", 2}, {"imx989_sunny", -1}, {"default", -1}};
    for (const auto &c : cases) {
        // The explicit argument type makes the name travel as a std::string by value.
        CallSlot<void, std::string>(Spec(), Slot::SetSensorName, std::string(c.name));
        EXPECT_EQ(CallSlot<int8_t>(Spec(), Slot::GetSensorType), c.type) << c.name;
    }
}

} // namespace
