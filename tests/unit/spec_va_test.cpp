// Variable-aperture interpolation: the shared arithmetic on small tables,
// the module's tables, and the virtual apertures GetOTP hands out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "otp_image_builder.h"
#include "sensor/r274xqd_spec.h"
#include "sensor/r274xqd_tables.h"
#include "sensor/va_search.h"
#include "test_support.h"

namespace {

using namespace HalCamera;
using r274test::OtpImageBuilder;

// Follows an f-number through to an aperture code, first on five-entry tables that can be worked
// by hand, then on the module's 820-entry tables, then through SetOTP and GetOTP.
// SetVaCalculateData registers a code table and a ratio table that share positions.
// VaCodeInterpolate turns calibration codes into positions, interpolates a ratio between them, and
// has CalcVACode find the first position reaching it. Many intermediate values are visible just in
// the log, so the tests capture it and parse it with Values. Probe exposes the members that the
// assertions read.
class Probe : public R274XQDSpec {
public:
    using R274XQDSpec::m_otpData;
    using R274XQDSpec::m_vaCodeCurve;
    using R274XQDSpec::m_vaDataCount;
    using R274XQDSpec::m_vaDataParam;
    using R274XQDSpec::m_vaSensitivityRatio;
};

// The small tables of the worked example.
const float kCodes[] = {0, 1000, 2000, 3000, 4000};
// Position k here belongs to kCodes[k]: a ratio of 2.0 stands at position 2 and so means code
// 2000. Both tables must keep the same length, or registration fails.
const float kRatios[] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f};

// Each point is an f-number with its smaller and larger code. The larger code starts the bracket
// above the point and the smaller one ends the bracket below it: 2100 is first reached at position
// 3 (3000), 1900 at position 2 (2000).
_CalibVAInfo ExampleCalib()
{
    _CalibVAInfo calib {};
    calib.vaCalibCount = 3;
    calib.vaCalib[0] = {1.4f, 0, 0};
    calib.vaCalib[1] = {2.0f, 1900, 2100};
    calib.vaCalib[2] = {2.8f, 3900, 4000};
    return calib;
}

_VirtualVaInfo Virtual(std::initializer_list<float> fNumbers)
{
    _VirtualVaInfo info;
    // The fill makes untouched fields recognizable: code and reserved start as 0xEEEE, so a test
    // can tell a written 0 from no write.
    std::memset(&info, 0xEE, sizeof(info));
    size_t i = 0;
    for (float f : fNumbers) {
        // The index is not checked, so the list must not be longer than vaEntry.
        info.vaEntry[i++].fNumber = f;
    }
    return info;
}

// The values after `key` in the captured messages that contain it, up to the next comma.
std::vector<std::string> Values(const r274test::LogCapture &logs, const std::string &key)
{
    std::vector<std::string> out;
    for (const auto &t : logs.Texts()) {
        const size_t at = t.find(key);
        if (at != std::string::npos) {
            const size_t from = at + key.size();
            // Without a later comma or newline, find_first_of gives npos and substr simply runs to
            // the end of the message. A message adds at most one value, taken from the first place
            // the key occurs.
            out.push_back(t.substr(from, t.find_first_of(",\n", from) - from));
        }
    }
    return out;
}

TEST(VaInterpolation, WorkedExample)
{
    Probe spec;
    ASSERT_EQ(spec.SetVaCalculateData(kCodes, 5, kRatios, 5, 0), 0);
    const _CalibVAInfo calib = ExampleCalib();
    // Interpolation runs on squared f-numbers. For 1.6, t = (2.56 - 1.96) / (4 - 1.96) = 0.294118,
    // and between ratios 1.0 and 2.0 that gives 1.294118; the first ratio reaching it is 1.5 at
    // position 1, code 1000. 1.2 lies below the first point, so t is negative and position 0
    // already reaches 0.745098. 3.0 lies beyond the last point: 4.302083 exceeds every ratio, and
    // the range's end, position 4, stands in.
    _VirtualVaInfo info = Virtual({1.6f, 1.2f, 2.4f, 3.0f});
    r274test::LogCapture logs;
    ASSERT_EQ(spec.VaCodeInterpolate(&calib, &info, 4), 0);
    const uint16_t expected[] = {1000, 0, 4000, 4000};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(info.vaEntry[i].code, expected[i]) << i;
        EXPECT_EQ(info.vaEntry[i].reserved, 0xEEEE) << i; // not the interpolation's field
    }
    EXPECT_EQ(info.vaEntry[4].code, 0xEEEE); // beyond the count
    EXPECT_EQ(Values(logs, "virtualVaIndexSi:"),
              (std::vector<std::string> {"1.294118", "0.745098", "3.458333", "4.302083"}));
    EXPECT_EQ(Values(logs, "vaLowerIndex:"), (std::vector<std::string> {"0", "0", "3", "3"}));
    EXPECT_EQ(Values(logs, "vaUpperIndex:"), (std::vector<std::string> {"2", "2", "4", "4"}));
    EXPECT_EQ(Values(logs, "vaCalibUpperCodeMin:"), (std::vector<std::string> {"1900", "1900", "3900", "3900"}));
    EXPECT_EQ(logs.CountContaining("CalcVACode<594>: CalcVACode codeIndex:4, virtualcode:4000.000000\n"), 2u);
}

TEST(VaInterpolation, LastCalibrationPointReusesTheRunningBracket)
{
    Probe spec;
    ASSERT_EQ(spec.SetVaCalculateData(kCodes, 5, kRatios, 5, 0), 0);
    const _CalibVAInfo calib = ExampleCalib();
    // The order matters: 2.4 puts the running bracket on (1, 2), and 2.8 has no calibration point
    // above it to form a new one.
    _VirtualVaInfo info = Virtual({2.4f, 2.8f});
    r274test::LogCapture logs;
    ASSERT_EQ(spec.VaCodeInterpolate(&calib, &info, 2), 0);
    EXPECT_EQ(info.vaEntry[1].code, 4000);
    EXPECT_EQ(Values(logs, "virtualVaIndexSi:").at(1), "4.000000"); // t = 1 on the bracket (1, 2)
}

TEST(VaInterpolation, DegenerateBracketKeepsTheRunningCode)
{
    Probe spec;
    ASSERT_EQ(spec.SetVaCalculateData(kCodes, 5, kRatios, 5, 0), 0);
    const _CalibVAInfo calib = ExampleCalib();
    // 2.0 is a middle calibration point: bracket (1, 1), an empty position range.
    _VirtualVaInfo info = Virtual({1.6f, 2.0f});
    r274test::LogCapture logs;
    ASSERT_EQ(spec.VaCodeInterpolate(&calib, &info, 2), 0);
    EXPECT_EQ(info.vaEntry[0].code, 1000);
    EXPECT_EQ(info.vaEntry[1].code, 1000);
    // The larger code at 2.0, 2100, puts the start at position 3, and the end is no further on, so
    // there is no range to search. The call as a whole still returns 0.
    EXPECT_EQ(logs.CountContaining("CalcVACode<581>: CalcVACode index invalid, startIndex:3, endIndex:3\n"), 1u);
}

TEST(VaInterpolation, CodeIsTruncatedAndTiesGoToTheLowestPosition)
{
    Probe spec;
    // The fractions separate truncation from rounding: 1234.75 becomes 1234, where rounding would
    // give 1235.
    const float codes[] = {0, 1234.75f, 1500.5f, 3000, 4000};
    const float ratios[] = {1.0f, 2.0f, 2.0f, 2.0f, 4.0f};
    ASSERT_EQ(spec.SetVaCalculateData(codes, 5, ratios, 5, 0), 0);
    _CalibVAInfo calib {};
    calib.vaCalibCount = 2;
    calib.vaCalib[0] = {1.0f, 0, 0};
    calib.vaCalib[1] = {3.0f, 4000, 4000};
    // f = sqrt(1 + 8 t): t = 1/3 gives s = 2.0 exactly, equal to three entries.
    _VirtualVaInfo info = Virtual({std::sqrt(1.0f + 8.0f / 3.0f)});
    r274test::LogCapture logs;
    ASSERT_EQ(spec.VaCodeInterpolate(&calib, &info, 1), 0);
    // Checked before the code because the tie depends on it: a value just above 2.0 would pass
    // positions 1 to 3 and land on position 4.
    ASSERT_EQ(Values(logs, "virtualVaIndexSi:").at(0), "2.000000");
    EXPECT_EQ(Values(logs, "codeIndex:").at(0), "1");
    EXPECT_EQ(info.vaEntry[0].code, 1234);
}

TEST(VaInterpolation, NothingToFillAndNullArguments)
{
    Probe spec;
    ASSERT_EQ(spec.SetVaCalculateData(kCodes, 5, kRatios, 5, 0), 0);
    const _CalibVAInfo calib = ExampleCalib();
    _VirtualVaInfo info = Virtual({1.6f});
    const _VirtualVaInfo before = info;
    // A count of 0 is a success that writes nothing, whereas a null argument is an error with a
    // log line. Comparing the whole struct also covers the reserved fields.
    EXPECT_EQ(spec.VaCodeInterpolate(&calib, &info, 0), 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
    r274test::LogCapture logs;
    EXPECT_EQ(spec.VaCodeInterpolate(nullptr, &info, 1), -1);
    EXPECT_EQ(spec.VaCodeInterpolate(&calib, nullptr, 1), -1);
    EXPECT_EQ(logs.CountContaining("VaCodeInterpolate<308>: VaCodeInterpolate param invalid\n"), 2u);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
}

TEST(VaInterpolation, WithoutRegisteredTablesNoCodeIsProduced)
{
    Probe spec; // nothing registered: no table may be read
    const _CalibVAInfo calib = ExampleCalib();
    _VirtualVaInfo info = Virtual({1.6f, 2.4f});
    r274test::LogCapture logs;
    ASSERT_EQ(spec.VaCodeInterpolate(&calib, &info, 2), 0);
    // The running code starts at 0 and is still stored when no range can be searched, so 0
    // replaces the 0xEEEE fill and the call reports success.
    EXPECT_EQ(info.vaEntry[0].code, 0);
    EXPECT_EQ(info.vaEntry[1].code, 0);
    EXPECT_EQ(logs.CountContaining("index invalid, startIndex:0, endIndex:0\n"), 2u);
}

TEST(VaInterpolation, RegistrationRefusals)
{
    Probe spec;
    // A good registration with byte 7 comes first, so that a refused call which stored its 9, or
    // any other argument, would show below.
    ASSERT_EQ(spec.SetVaCalculateData(kCodes, 5, kRatios, 5, 7), 0);
    const float other[5] = {};
    const struct {
        // Null tables, unequal counts and a count of 0 are refused. The array named other holds
        // five floats, so the 820 against 819 case has to fail on the counts alone, before an
        // entry is read.
        const float *codes;
        uint32_t codeCount;
        const float *ratios;
        uint32_t ratioCount;
    } refused[] = {
        {nullptr, 5, kRatios, 5}, {kCodes, 5, nullptr, 5}, {other, 5, other, 4}, {other, 820, other, 819},
        {other, 0, other, 0},
    };
    for (const auto &c : refused) {
        r274test::LogCapture logs;
        EXPECT_EQ(spec.SetVaCalculateData(c.codes, c.codeCount, c.ratios, c.ratioCount, 9), -1);
        EXPECT_EQ(logs.CountContaining("SetVaCalculateData<181>: SetVaCalculateData param invalid\n"), 1u);
        // The member equals the caller's own address: registration keeps the pointers and copies
        // no table, so both arrays must outlive their use by the object.
        EXPECT_EQ(spec.m_vaCodeCurve, kCodes); // the previous registration stays
        EXPECT_EQ(spec.m_vaSensitivityRatio, kRatios);
        EXPECT_EQ(spec.m_vaDataCount, 5u);
        EXPECT_EQ(spec.m_vaDataParam, 7);
    }
}

TEST(VaInterpolation, ByteSettingHasNoEffect)
{
    std::vector<uint16_t> first;
    for (uint8_t param : {0, 80, 255}) {
        Probe spec;
        ASSERT_EQ(spec.SetVaCalculateData(kCodes, 5, kRatios, 5, param), 0);
        const _CalibVAInfo calib = ExampleCalib();
        _VirtualVaInfo info = Virtual({1.6f, 1.2f, 2.4f, 3.0f, 1.8f, 2.6f});
        ASSERT_EQ(spec.VaCodeInterpolate(&calib, &info, 6), 0);
        std::vector<uint16_t> codes;
        for (const auto &e : info.vaEntry) {
            codes.push_back(e.code);
        }
        // The first pass sets the reference, and the passes with 80 and 255 are measured against
        // it. Each pass builds a new Probe so that no running state carries over.
        if (first.empty()) {
            first = codes;
        }
        EXPECT_EQ(codes, first) << int(param);
    }
}

// The linear scan the searches must agree with.
uint32_t Linear(const float *a, uint32_t from, uint32_t to, float x)
{
    for (uint32_t k = from; k < to; ++k) {
        if (a[k] >= x) {
            return k;
        }
    }
    return to;
}

TEST(VaSearch, BisectionAgreesWithTheLinearScan)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Runs of equal values check that the lowest position of a run is returned and not just one
    // that matches.
    const std::vector<float> small = {-1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 2.5f, 7.0f, 7.0f};
    const struct {
        const float *a;
        uint32_t n;
    } tables[] = {{vaCodeCurve.data(), kVaTableSize}, {vaSensitivityRatio.data(), kVaTableSize},
                  {small.data(), static_cast<uint32_t>(small.size())}, {kRatios, 5}};
    for (const auto &t : tables) {
        ASSERT_TRUE(VaSearch::Monotone(t.a, t.n));
        // NaN, the infinities and negative zero cover comparisons with special values; the
        // neighbours added below sit one float step on either side of each entry, where a wrong
        // comparison would move the result by a position.
        std::vector<float> probes = {nan, inf, -inf, -0.0f, 0.0f, 1e9f, -1e9f};
        for (uint32_t k = 0; k < t.n; ++k) {
            probes.push_back(t.a[k]);
            probes.push_back(std::nextafter(t.a[k], inf));
            probes.push_back(std::nextafter(t.a[k], -inf));
        }
        // Pairing each bound with each other one gives full, partial, empty and reversed ranges.
        // t.n is valid even as a start, since such a range reads nothing.
        const uint32_t bounds[] = {0, 1, t.n / 3, t.n / 2, t.n - 1, t.n};
        for (uint32_t from : bounds) {
            for (uint32_t to : bounds) {
                for (float x : probes) {
                    // The final true permits bisection, which the Monotone assertion above has
                    // justified for this table.
                    ASSERT_EQ(VaSearch::FirstAtLeast(t.a, from, to, x, true), Linear(t.a, from, to, x))
                        << "n " << t.n << " [" << from << ", " << to << ") x " << x;
                }
            }
        }
    }
}

TEST(VaSearch, TablesThatMayNotBeBisected)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float decreasing[] = {1.0f, 3.0f, 2.0f, 4.0f, 5.0f};
    const float withNan[] = {1.0f, nan, 3.0f, 4.0f, 5.0f};
    // A single entry has no neighbour to be compared with, so its NaN has to be noticed on its
    // own.
    const float lonelyNan[] = {nan};
    EXPECT_FALSE(VaSearch::Monotone(decreasing, 5));
    EXPECT_FALSE(VaSearch::Monotone(withNan, 5));
    EXPECT_FALSE(VaSearch::Monotone(lonelyNan, 1));
    EXPECT_FALSE(VaSearch::Monotone(nullptr, 5));

    // Registered anyway, such a table is scanned: the first entry reaching 2.0
    // is position 1, which bisection would miss.
    Probe spec;
    const float codes[] = {0, 1000, 2000, 3000, 4000};
    ASSERT_EQ(spec.SetVaCalculateData(codes, 5, decreasing, 5, 0), 0);
    // No table holds -1, and each later call expects a different code from the one before, so a
    // call that left the variable alone would fail.
    float code = -1.0f;
    // In table order 1.0 falls short and 3.0 at position 1 is enough, which gives code 1000,
    // although 2.0 itself stands at position 2.
    spec.CalcVACode(2.0f, 0, 4, code);
    EXPECT_EQ(code, 1000.0f);
    ASSERT_EQ(spec.SetVaCalculateData(codes, 5, withNan, 5, 0), 0);
    // The NaN at position 1 compares false and is passed over, so the scan goes on to 3.0 at
    // position 2, code 2000.
    spec.CalcVACode(3.0f, 0, 4, code);
    EXPECT_EQ(code, 2000.0f);
    // A NaN sensitivity reaches nothing: the range's end stands in.
    ASSERT_EQ(spec.SetVaCalculateData(codes, 5, kRatios, 5, 0), 0);
    spec.CalcVACode(nan, 1, 3, code);
    EXPECT_EQ(code, 3000.0f);
}

TEST(ModuleTables, CodeAxis)
{
    ASSERT_EQ(vaCodeCurve.size(), 820u);
    for (size_t k = 0; k < vaCodeCurve.size(); ++k) {
        // Codes rise by 5 per position, so a position is a code divided by 5: code 2000 is
        // position 400. The position lists in the aperture tests rest on this.
        ASSERT_EQ(vaCodeCurve[k], static_cast<float>(5 * k)) << k;
    }
    EXPECT_EQ(vaCodeCurve[819], 4095.0f);
}

TEST(ModuleTables, SensitivityRatio)
{
    const struct {
        size_t k;
        float ratio;
    } telling[] = {
        {0, 1.0f},         {50, 1.000543f},  {100, 1.004406f}, {150, 1.005324f}, {200, 1.006011f}, {250, 1.023503f},
        {300, 1.061891f},  {350, 1.120324f}, {400, 1.188413f}, {450, 1.271541f}, {500, 1.3833f},   {550, 1.514011f},
        {600, 1.687056f},  {650, 1.942342f}, {700, 2.320759f}, {750, 3.077823f}, {800, 6.364186f}, {819, 6.491537f},
    };
    ASSERT_EQ(vaSensitivityRatio.size(), 820u);
    for (const auto &row : telling) {
        // The comparison is exact, so even a change in the last printed digit of one of these
        // entries fails.
        EXPECT_EQ(vaSensitivityRatio[row.k], row.ratio) << row.k;
    }
    EXPECT_EQ(vaSensitivityRatio[1], 1.0f);
    // Infinity lets the first step replace it. The loop covers the ten steps from 790 to 800, and
    // the least of them is the bar that steps elsewhere must stay under.
    float smallestSteep = std::numeric_limits<float>::infinity();
    for (size_t k = 790; k < 800; ++k) {
        smallestSteep = std::min(smallestSteep, vaSensitivityRatio[k + 1] - vaSensitivityRatio[k]);
    }
    for (size_t k = 0; k + 1 < vaSensitivityRatio.size(); ++k) {
        const float step = vaSensitivityRatio[k + 1] - vaSensitivityRatio[k];
        // Bisection needs a table that never falls; equal neighbours are allowed. A NaN entry
        // would fail here too, since its difference compares false.
        ASSERT_GE(step, 0.0f) << k;
        if (k < 790 || k >= 800) {
            EXPECT_LT(step, smallestSteep) << k; // the steepest steps lie between 790 and 800
        }
    }
}

OtpImageBuilder ExampleImage()
{
    OtpImageBuilder b;
    // The 2.8 pair is given larger code first, yet ModuleExample expects 3000 to end a bracket
    // (position 600) and 3250 to start one (position 650), so the order in the image must not
    // matter.
    b.VaCodes(OtpImageBuilder::F20, 2000, 2250).VaCodes(OtpImageBuilder::F28, 3250, 3000);
    // These values would show if they were read: code 999 would start the first bracket at
    // position 200 and code 1 would end the last one at position 1, where 0 and 819 are expected.
    b.VaCodes(OtpImageBuilder::F14, 999, 999).VaCodes(OtpImageBuilder::F40, 1, 1); // not used
    return b;
}

TEST(VirtualApertures, ModuleExample)
{
    Probe spec;
    ASSERT_EQ(spec.SetOTP(ExampleImage().data()), 0);
    std::vector<uint8_t> out(OtpImageBuilder::kSize);
    r274test::LogCapture logs;
    ASSERT_EQ(spec.GetOTP(out.data()), 0);
    // For 2.2, t = (4.84 - 4) / (7.84 - 4) = 0.21875. Between the ratios at positions 450 and 600,
    // 1.271541 and 1.687056, that gives 1.362435, first reached at position 491, code 2455.
    EXPECT_EQ(Values(logs, "virtualVaIndexSi:"),
              (std::vector<std::string> {"1.055416", "1.118220", "1.362435", "1.515007", "3.280341", "4.400915"}));
    EXPECT_EQ(Values(logs, "vaLowerIndex:"), (std::vector<std::string> {"0", "0", "450", "450", "650", "650"}));
    EXPECT_EQ(Values(logs, "vaUpperIndex:"), (std::vector<std::string> {"400", "400", "600", "600", "819", "819"}));
    EXPECT_EQ(logs.CountContaining("GetVirtualVaInfo<611>: GetVirtualVaInfo, vaCodeCure size:820, "
                                   "vaSensitivityRatio size:820"),
              1u);
    _VirtualVaInfo info;
    // Copying the bytes into a struct avoids assumptions about the alignment of the table inside
    // the image.
    std::memcpy(&info, out.data() + OtpImageBuilder::kVirtualVa, sizeof(info));
    const float fNumbers[] = {1.6f, 1.8f, 2.2f, 2.5f, 3.2f, 3.5f};
    // Positions 292, 349, 491, 551, 755 and 775 of the module table.
    const uint16_t codes[] = {1460, 1745, 2455, 2755, 3775, 3875};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(info.vaEntry[i].fNumber, fNumbers[i]) << i;
        EXPECT_EQ(info.vaEntry[i].code, codes[i]) << i;
        EXPECT_EQ(info.vaEntry[i].reserved, 0) << i;
        // std::to_string prints six decimals, as the log does, so 1.6f reads 1.600000 in both.
        const std::string shown = "f_number: " + std::to_string(static_cast<double>(fNumbers[i])) +
                                  ", code: " + std::to_string(codes[i]);
        EXPECT_EQ(logs.CountContaining("GetOTP<178>: " + shown), 1u) << shown;
        EXPECT_EQ(logs.CountContaining("GetVirtualVaInfo<653>: " + shown), 1u) << shown;
    }
}

TEST(VirtualApertures, ZeroStoreAndCodesBeyondTheAxis)
{
    const struct {
        const char *name;
        OtpImageBuilder image;
        const char *lower;
        const char *upper;
    } cases[] = {
        // No image: the middle stops read 0, so the first four apertures get
        // empty ranges and keep the running code 0.
        {"zero store", OtpImageBuilder(), "0 0 0 0 0 0", "0 0 0 0 819 819"},
        // Codes above 4095 find no position: position 0.
        {"codes beyond 4095", OtpImageBuilder().VaCodes(OtpImageBuilder::F20, 5000, 5000)
                                  .VaCodes(OtpImageBuilder::F28, 3000, 3000),
         "0 0 0 0 600 600", "0 0 600 600 819 819"},
    };
    for (const auto &c : cases) {
        Probe spec;
        // The case with an untouched builder skips SetOTP, so GetOTP runs on the store as the
        // object was constructed.
        if (c.image.bytes() != OtpImageBuilder().bytes()) {
            ASSERT_EQ(spec.SetOTP(c.image.data()), 0);
        }
        std::vector<uint8_t> out(OtpImageBuilder::kSize, 0xAA);
        r274test::LogCapture logs;
        ASSERT_EQ(spec.GetOTP(out.data()), 0);
        auto join = [](const std::vector<std::string> &v) {
            std::string s;
            for (const auto &x : v) {
                s += (s.empty() ? "" : " ") + x;
            }
            return s;
        };
        // A code that no position reaches yields position 0, unlike a ratio, for which the end of
        // the range stands in. With 5000 at 2.0, the first two apertures therefore get the empty
        // range 0 to 0, and the next two start at 0 instead of at a position for 2.0.
        EXPECT_EQ(join(Values(logs, "vaLowerIndex:")), c.lower) << c.name;
        EXPECT_EQ(join(Values(logs, "vaUpperIndex:")), c.upper) << c.name;
        _VirtualVaInfo info;
        std::memcpy(&info, out.data() + OtpImageBuilder::kVirtualVa, sizeof(info));
        EXPECT_EQ(info.vaEntry[0].code, 0) << c.name;
        EXPECT_EQ(info.vaEntry[1].code, 0) << c.name;
        // The last bracket ends at the fixed position 819 whatever the image holds, so this
        // aperture still has a range to search.
        EXPECT_NE(info.vaEntry[5].code, 0) << c.name;
    }
}

TEST(VirtualApertures, ZeroStoreIsHandedOutWithTheTable)
{
    Probe spec;
    std::vector<uint8_t> out(OtpImageBuilder::kSize, 0xAA);
    ASSERT_EQ(spec.GetOTP(out.data()), 0);
    std::vector<uint8_t> outsideTable = out;
    // 48 bytes are the six table entries of 8 bytes each. They are blanked so that the rest can be
    // compared with zeros; the 0xAA fill would betray a byte GetOTP did not write.
    std::fill(outsideTable.begin() + OtpImageBuilder::kVirtualVa,
              outsideTable.begin() + OtpImageBuilder::kVirtualVa + 48, 0);
    EXPECT_EQ(outsideTable, std::vector<uint8_t>(OtpImageBuilder::kSize, 0));
}

TEST(ReadBack, ImageEqualsTheStoredOneOutsideTheSixEntries)
{
    OtpImageBuilder b = ExampleImage();
    b.Pattern(0, OtpImageBuilder::kSize, 0x21);
    // The codes go in after the pattern, which would otherwise overwrite them.
    b.VaCodes(OtpImageBuilder::F20, 2000, 2250).VaCodes(OtpImageBuilder::F28, 3000, 3250);
    Probe spec;
    ASSERT_EQ(spec.SetOTP(b.data()), 0);
    std::vector<uint8_t> out(OtpImageBuilder::kSize, 0);
    ASSERT_EQ(spec.GetOTP(out.data()), 0);
    for (size_t i = 0; i < OtpImageBuilder::kSize; ++i) {
        if (i < OtpImageBuilder::kVirtualVa || i >= OtpImageBuilder::kVirtualVa + 48) {
            ASSERT_EQ(out[i], b.bytes()[i]) << i; // includes the record's last 4 bytes
        }
    }
    EXPECT_EQ(std::memcmp(out.data(), spec.m_otpData, out.size()), 0); // the store carries the table too
    // A second read gives the same image.
    std::vector<uint8_t> again(OtpImageBuilder::kSize, 0);
    // By now the store holds the computed table, so this shows that a read does not feed its own
    // output into the next one.
    ASSERT_EQ(spec.GetOTP(again.data()), 0);
    EXPECT_EQ(again, out);
}

TEST(ReadBack, Refusals)
{
    Probe spec;
    ASSERT_EQ(spec.SetOTP(ExampleImage().data()), 0);
    {
        r274test::LogCapture logs;
        EXPECT_EQ(spec.GetOTP(nullptr), -1);
        EXPECT_EQ(logs.CountContaining("GetOTP<171>: GetOTP input otpData is nullptr pointer\n"), 1u);
        EXPECT_EQ(logs.Texts().size(), 1u); // no table computed
    }
    // A successful read puts the table into the store as well, so the null check has to come
    // before that step, not just before the copy.
    EXPECT_EQ(spec.m_otpData[OtpImageBuilder::kVirtualVa + 4], 0); // still the stored zero
    // A destination overlapping the store is refused by the bounded copy,
    // which then clears it. It starts one byte before the store: still
    // inside the object, as is all that the clearing reaches.
    void *const overlapping = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(spec.m_otpData) - 1);
    // Depends on the member layout: with the store at the front of the object, the pointer would
    // leave the object, and this stops the test before anything is cleared.
    ASSERT_GT(reinterpret_cast<uintptr_t>(overlapping), reinterpret_cast<uintptr_t>(&spec));
    r274test::LogCapture logs;
    // The clearing hits the object itself, so this call comes last and nothing in spec is examined
    // after it.
    EXPECT_EQ(spec.GetOTP(overlapping), -1);
    EXPECT_EQ(logs.CountContaining("GetOTP<182>: GetOTP memcpy_s failed\n"), 1u);
}

} // namespace
