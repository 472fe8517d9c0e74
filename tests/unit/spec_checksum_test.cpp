// The checksum verdict, its cache across images, EEPROM presence and the
// cloud-OTP answer.
#include <gtest/gtest.h>

#include <memory>

#include "otp_image_builder.h"
#include "sensor/r274xqd_spec.h"
#include "test_support.h"

namespace {

using namespace HalCamera;
using r274test::OtpImageBuilder;

// An image that asks for verification and fails it.
OtpImageBuilder Failing()
{
    // Module id 0x4E is what turns verification on, and it lies inside the summed range, so it is
    // set before the checksum is worked out. The value stored last is the valid one plus one,
    // which differs from it even if the cast to 16 bits wraps.
    OtpImageBuilder b;
    b.ModuleId(0x4E).FixChecksum();
    return b.Checksum(static_cast<uint16_t>(b.ValidChecksum() + 1));
}

// The stored checksum must equal the byte sum modulo 65535. The 0xFF case sums 32252 bytes of 255
// plus 0x4E, which is 8224338; taking away 125 * 65535 leaves 32463, or 0x7ECF. Modulo 65536 would
// leave 32338, or 0x7E52, and that value has to fail. A remainder is at most 65534, so a stored
// 0xFFFF can't match.
TEST(Checksum, ModuloSixtyFiveThousandFiveHundredThirtyFive)
{
    const struct {
        const char *name;
        OtpImageBuilder image;
        int32_t first;
    } cases[] = {
        {"zeros, sum 78", OtpImageBuilder().ModuleId(0x4E).Checksum(0x004E), 0},
        {"0xFF, sum 8224338", OtpImageBuilder().Fill(0xFF, 0, OtpImageBuilder::kChecksumEnd).ModuleId(0x4E)
                                  .Checksum(0x7ECF), 0},
        {"0xFF, modulo 65536", OtpImageBuilder().Fill(0xFF, 0, OtpImageBuilder::kChecksumEnd).ModuleId(0x4E)
                                   .Checksum(0x7E52), -1},
        {"0xFFFF is never a sum", OtpImageBuilder().Pattern(0, OtpImageBuilder::kChecksumEnd, 3).ModuleId(0x4E)
                                      .Checksum(0xFFFF), -1},
        {"last covered byte counts", OtpImageBuilder().ModuleId(0x4E).Checksum(0x004E)
                                         .Byte(OtpImageBuilder::kChecksumEnd - 1, 1), -1},
        {"fuse id and beyond are not covered", OtpImageBuilder().ModuleId(0x4E).Checksum(0x004E)
                                                   .Fill(0x5A, OtpImageBuilder::kEepromFuseId), 0},
        {"other module ids are not checked", OtpImageBuilder().ModuleId(0x4F).Checksum(0x1234), 0},
    };
    for (const auto &c : cases) {
        // A new object for each row: the verdict is cached, and the first failure on an object
        // answers -1 but later ones 4, so a shared object would let one row change the next.
        R274XQDSpec spec;
        ASSERT_EQ(spec.SetOTP(c.image.data()), 0);
        EXPECT_EQ(spec.GetOTPTestResult(), c.first) << c.name;
    }
}

TEST(Checksum, Messages)
{
    {
        R274XQDSpec spec;
        ASSERT_EQ(spec.SetOTP(OtpImageBuilder().ModuleId(0x4F).VendorId(0xA7).data()), 0);
        // Opened after SetOTP so that only the query's own messages are counted.
        r274test::LogCapture logs;
        EXPECT_EQ(spec.GetOTPTestResult(), 0);
        EXPECT_EQ(logs.CountContaining(
                      "GetOTPTestResult<402>: GetOTPTestResult OTP module_id=0x4f,vendor_id=0xa7\n"),
                  1u);
    }
    {
        R274XQDSpec spec;
        ASSERT_EQ(spec.SetOTP(OtpImageBuilder().ModuleId(0x4E).FixChecksum().data()), 0);
        r274test::LogCapture logs;
        EXPECT_EQ(spec.GetOTPTestResult(), 0);
        EXPECT_EQ(spec.GetOTPTestResult(), 0);
        EXPECT_EQ(logs.CountContaining("GetOTPTestResult<438>: GetOTPTestResult OTP checksum SUCC\n"), 1u);
        EXPECT_EQ(logs.Texts().size(), 1u); // the cached verdict is silent
    }
}

// The first failing check gives -1 and sets the sensor index to -1; the next call checks again and
// gives the final 4, which is then cached. Three calls therefore log the failure twice.
TEST(Checksum, FailingImageGivesMinusOneThenFourAndInvalidatesTheSensor)
{
    R274XQDSpec spec;
    spec.SetSensorIndex(3);
    ASSERT_EQ(spec.SetOTP(Failing().data()), 0);
    r274test::LogCapture logs;
    EXPECT_EQ(spec.GetOTPTestResult(), -1);
    EXPECT_EQ(spec.GetSensorIndex(), -1);
    // Put back to 3 so that a second invalidation would show.
    spec.SetSensorIndex(3);
    EXPECT_EQ(spec.GetOTPTestResult(), 4);
    EXPECT_EQ(spec.GetOTPTestResult(), 4);
    EXPECT_EQ(spec.GetSensorIndex(), 3); // only the first failure invalidates it
    EXPECT_EQ(logs.CountContaining("GetOTPTestResult<433>: GetOTPTestResult OTP checksum is fail\n"), 2u);
    EXPECT_EQ(logs.Texts().size(), 2u);
}

TEST(Checksum, EachStoredImageIsCheckedAgain)
{
    R274XQDSpec spec;
    // Before any image the zero store needs no check.
    EXPECT_EQ(spec.GetOTPTestResult(), 0);
    // Storing an image drops the cached verdict but not the used retry, which belongs to the
    // object.
    ASSERT_EQ(spec.SetOTP(Failing().data()), 0);
    EXPECT_EQ(spec.GetOTPTestResult(), -1); // not the 0 cached for the zero store
    EXPECT_EQ(spec.GetOTPTestResult(), 4);
    ASSERT_EQ(spec.SetOTP(OtpImageBuilder().ModuleId(0x4E).FixChecksum().data()), 0);
    EXPECT_EQ(spec.GetOTPTestResult(), 0);
    // The one retry is spent: a later failing image is final at once and
    // leaves the sensor index alone.
    spec.SetSensorIndex(2);
    ASSERT_EQ(spec.SetOTP(Failing().data()), 0);
    EXPECT_EQ(spec.GetOTPTestResult(), 4);
    EXPECT_EQ(spec.GetSensorIndex(), 2);
}

// Only the flag value 1 gives status 0; the other values tried, and an object with no image, give
// 1.
TEST(EepromStatus, FollowsThePresenceFlag)
{
    R274XQDSpec spec;
    {
        r274test::LogCapture logs;
        EXPECT_EQ(spec.GetE2promStatus(), 1);
        EXPECT_EQ(logs.CountContaining("GetE2promStatus<496>: GetE2promStatus otpData is not init"), 1u);
    }
    const struct {
        uint8_t flag;
        int32_t status;
        const char *text;
    } cases[] = {
        {1, 0, "GetE2promStatus<504>: GetE2promStatus eeprom exists, return 0"},
        {0, 1, "GetE2promStatus<501>: GetE2promStatus eeprom not exists, return 1"},
        {2, 1, "GetE2promStatus<501>: GetE2promStatus eeprom not exists, return 1"},
        {0xFF, 1, "GetE2promStatus<501>: GetE2promStatus eeprom not exists, return 1"},
    };
    for (const auto &c : cases) {
        // The byte after the flag is set to 1 so that reading the wrong byte, or a wider value,
        // would change the answer: flag 0 must still report 1.
        ASSERT_EQ(spec.SetOTP(OtpImageBuilder().EepromExists(c.flag).Byte(OtpImageBuilder::kEepromExists + 1, 1)
                                  .data()),
                  0);
        r274test::LogCapture logs;
        EXPECT_EQ(spec.GetE2promStatus(), c.status) << int(c.flag);
        EXPECT_EQ(logs.CountContaining(c.text), 1u) << int(c.flag);
    }
}

// The answer doesn't depend on an image: it is asked before and after SetOTP, and each call logs
// its line.
TEST(CloudOtp, AlwaysSupported)
{
    R274XQDSpec spec;
    r274test::LogCapture logs;
    EXPECT_TRUE(spec.OemOtpSupport());
    ASSERT_EQ(spec.SetOTP(OtpImageBuilder().data()), 0);
    EXPECT_TRUE(spec.OemOtpSupport());
    EXPECT_EQ(logs.CountContaining("OemOtpSupport<465>: OemOtpSupport : support camera cloud otp\n"), 2u);
}

} // namespace
