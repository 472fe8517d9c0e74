// The format texts of the plug-in's diagnostics, as the built .so carries
// them in its "_hilog_" section. The host's log dictionary is made from
// these bytes, so the set must stay exactly this one: a text added, dropped
// or changed in a single byte (a "fixed" typo, a renumbered <NNN>, a lost
// trailing newline) breaks the host's decoding of that message. Texts that
// only failure paths reach, which no other test emits, are pinned here too.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// One entry per text, in no order that matters, since the test compares sets. Two entries,
// GetAfCalibOtp<304> and CalcVaCodeInterpolate<563>, are written as two adjacent literals that the
// compiler joins into one text. A comma forgotten between two real entries would join them in the
// same way, and the test would then report one missing text and two that are not in the contract.
// GetFuseidData<656> and <666> have the same wording and are kept apart by their number alone. The
// final newline is part of a text: GetOisOtp<388> has one, GetModIdOtp<366> has none.
const char *const kFormats[] = {
    // Module unit, tag "R274XQDSpec".
    "T:%{public}u R274XQDSpec<135>: %{public}s memset_s failed\n",
    "T:%{public}u R274XQDSpec<137>: %{public}s",
    "T:%{public}u ~R274XQDSpec<146>: %{public}s",
    "T:%{public}u SetOTP<157>: %{public}s input otpData is nullptr pointer\n",
    "T:%{public}u SetOTP<161>: %{public}s memcpy_s failed\n",
    "T:%{public}u SetOTP<164>: m_sensorIndex : %{public}d\n",
    "T:%{public}u GetOTP<171>: %{public}s input otpData is nullptr pointer\n",
    "T:%{public}u GetOTP<178>: f_number: %{public}f, code: %{public}u",
    "T:%{public}u GetOTP<182>: %{public}s memcpy_s failed\n",
    "T:%{public}u GetVirtualVaInfo<611>: %{public}s, vaCodeCure size:%{public}d, vaSensitivityRatio size:%{public}d",
    "T:%{public}u GetVirtualVaInfo<615>: %{public}s set Va Calculate data fail",
    "T:%{public}u GetVirtualVaInfo<648>: %{public}s get Va code virtual VaData fail",
    "T:%{public}u GetVirtualVaInfo<653>: f_number: %{public}f, code: %{public}u",
    "T:%{public}u GetVcmOtpInfo<252>: %{public}s rang[%{public}d ~ %{public}d] %{public}d",
    "T:%{public}u GetOtpInfo<311>: %{public}s enter type=%{public}d\n",
    "T:%{public}u GetOtpInfo<313>: %{public}s output buffer is invalid\n",
    "T:%{public}u GetOtpInfo<317>: %{public}s none OTP saved yet\n",
    "T:%{public}u GetOtpInfo<336>: %{public}s no implement type=%{public}d\n",
    "T:%{public}u GetModIdOtp<366>: %{public}s, memcpy_s failed",
    "T:%{public}u GetOisOtp<388>: %{public}s memcpy_s failed\n",
    "T:%{public}u Dac2pos<274>: %{public}s: driver ic type is %{public}d",
    "T:%{public}u GetAfCalibOtp<304>: %{public}s targetDistance = %{public}d, lensPos = %{public}d, "
    "temperature = %{public}d \n",
    "T:%{public}u GetSunDetectOtp<684>: sun detect state: %{public}u",
    "T:%{public}u GetOtpMiscInfo<700>: no implement type=%{public}d\n",
    "T:%{public}u GetSN<191>: %{public}s otpData is no init\n",
    "T:%{public}u GetSN<200>: %{public}s memset_s failed\n",
    "T:%{public}u GetSN<204>: %{public}s memcpy_s failed\n",
    "T:%{public}u GetVaSN<214>: %{public}s otpData is no init\n",
    "T:%{public}u GetVaSN<223>: %{public}s memset_s failed\n",
    "T:%{public}u GetVaSN<228>: %{public}s memcpy_s failed\n",
    "T:%{public}u GetOTPTestResult<402>: %{public}s OTP module_id=0x%{public}x,vendor_id=0x%{public}x\n",
    "T:%{public}u GetOTPTestResult<438>: %{public}s OTP checksum SUCC\n",
    "T:%{public}u GetOTPTestResult<433>: %{public}s OTP checksum is fail\n",
    "T:%{public}u GetE2promStatus<496>: %{public}s otpData is not init",
    "T:%{public}u GetE2promStatus<504>: %{public}s eeprom exists, return 0",
    "T:%{public}u GetE2promStatus<501>: %{public}s eeprom not exists, return 1",
    "T:%{public}u OemOtpSupport<465>: %{public}s : support camera cloud otp\n",
    "T:%{public}u GetSharedGyroVendor<529>: %{public}s: read Gyro Vendor fail(%{public}s)",
    "T:%{public}u GetSharedGyroVendor<521>: %{public}s: gyro vendor %{public}d",
    "T:%{public}u GetSharedGyroVendor<524>: %{public}s: unsupport gyro vendor (%{public}s)",
    "T:%{public}u SetSharedGyroMode<565>: %{public}s: set Gyro mode failed(%{public}s)",
    // Common unit, tag "SensorSpec".
    "T:%{public}u GetOTPLength<71>: get otp length fail!",
    "T:%{public}u GetOtpDebugInfo<29>: memcpy_s return error(%{public}d)",
    "T:%{public}u GetSensorType<94>: sensorName:%{public}s, moduleType:%{public}d",
    "T:%{public}u GetSensorType<98>: sensorName:%{public}s not detected, check if need support arCore",
    "T:%{public}u SaveOtpRawInfo<600>: %{public}s invaild args",
    "T:%{public}u SaveOtpRawInfo<604>: %{public}s, memcpy_s info failed",
    "T:%{public}u SaveOtpFuseid<614>: %{public}s invaild args",
    "T:%{public}u SaveOtpFuseid<620>: %{public}s, GetSnOffset failed",
    "T:%{public}u SaveOtpFuseid<625>: %{public}s, otpLength error",
    "T:%{public}u SaveOtpFuseid<631>: %{public}s, memcpy_s fuseid module sn failed",
    "T:%{public}u GetFuseidData<641>: %{public}s invaild args",
    "T:%{public}u GetFuseidData<647>: %{public}s, GetFuseIdInfo failed",
    "T:%{public}u GetFuseidData<653>: %{public}s failed to malloc",
    "T:%{public}u GetFuseidData<656>: %{public}s(%{public}d):: return error(%{public}d)",
    "T:%{public}u GetFuseidData<659>: %{public}s, memcpy otp info fail",
    "T:%{public}u GetFuseidData<666>: %{public}s(%{public}d):: return error(%{public}d)",
    "T:%{public}u GetFuseidData<668>: %{public}s memcpy otp fuse id info fail",
    "T:%{public}u GetTime<171>: snprintf_s return error(%{public}d)",
    "T:%{public}u SetVaCalculateData<181>: %{public}s param invalid\n",
    "T:%{public}u VaCodeInterpolate<308>: %{public}s param invalid\n",
    "T:%{public}u CalcVaCodeInterpolate<563>: vaCalibLowerIndex:%{public}u, vaCalibUpperIndex:%{public}u, "
    "vaCalibLowerCodeMax:%{public}u, vaCalibUpperCodeMin:%{public}u\n",
    "T:%{public}u CalcVaCodeInterpolate<566>: vaLowerIndex:%{public}u, vaUpperIndex:%{public}u,\n",
    "T:%{public}u CalcVaCodeInterpolate<570>: virtualVaIndexSi:%{public}f,\n",
    "T:%{public}u CalcVACode<581>: %{public}s index invalid, startIndex:%{public}u, endIndex:%{public}u\n",
    "T:%{public}u CalcVACode<594>: %{public}s codeIndex:%{public}d, virtualcode:%{public}f\n",
};

// The NUL-terminated texts of a section; the zeros that pad between them
// are no texts.
std::set<std::string> TextsOf(const std::vector<unsigned char> &section)
{
    // A set drops repeats, so a text that the section holds twice counts once, and its place in
    // the section is lost. The comparison is therefore about which texts exist, not about their
    // number or order.
    std::set<std::string> texts;
    std::string text;
    // One pass with a single pending text: bytes are collected until a zero closes it. The bytes
    // "ab", 0, 0, 0, "cd", 0 give the two texts "ab" and "cd".
    for (const unsigned char c : section) {
        if (c != 0) {
            text.push_back(static_cast<char>(c));
        } else if (!text.empty()) {
            // The first zero after a text stores it and empties the buffer. Further zeros find the
            // buffer empty and are skipped, so padding never adds an empty string to the set.
            texts.insert(text);
            text.clear();
        }
    }
    // Bytes left over here had no closing zero, so they were not stored. The check is an EXPECT
    // because the fatal ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(text.empty()) << "unterminated text at the end of the section: " << text;
    return texts;
}

TEST(LogTexts, ThePluginCarriesExactlyTheContractTexts)
{
    const std::vector<unsigned char> section = r274test::ReadElfSection(R274_PLUGIN_PATH, "_hilog_");
    // Stops at once when the section is absent. Otherwise each expected text would be reported as
    // missing and hide the single cause.
    ASSERT_FALSE(section.empty()) << R274_PLUGIN_PATH << " has no _hilog_ section";
    const std::set<std::string> carried = TextsOf(section);
    const std::set<std::string> expected(std::begin(kFormats), std::end(kFormats));
    // Building the set drops duplicates, so a size below that of the array means an entry was
    // pasted twice. This has to be caught here, because the two loops below work on sets and could
    // not notice it.
    ASSERT_EQ(expected.size(), std::size(kFormats)) << "a text listed twice";
    // The first direction finds texts that the plug-in no longer carries. The checks do not stop
    // at the first mismatch, so one run lists them all.
    for (const std::string &t : expected) {
        EXPECT_EQ(carried.count(t), 1u) << "missing or changed: \"" << t << "\"";
    }
    // The second direction finds texts that were added to the plug-in. A text that was edited
    // shows up in both loops, its old form as missing and its new form as not a contract text,
    // which makes the pair easy to match up.
    for (const std::string &t : carried) {
        EXPECT_EQ(expected.count(t), 1u) << "not a contract text: \"" << t << "\"";
    }
}

} // namespace
