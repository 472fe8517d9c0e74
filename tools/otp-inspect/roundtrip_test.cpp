// forge -> plug-in -> inspect: what a description says comes back from the
// plug-in under the same name. Each scenario is a description and the JSON
// values otp-inspect must then report; the expected values are written out
// here, not derived from the forge, so a wrong offset on either side shows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "otp_image.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;

// Zero-padded hex of a field, the way otp-inspect prints byte blocks.
std::string Padded(const std::string &hex, size_t bytes)
{
    std::string s = hex;
    // n bytes are written as 3n - 1 characters, so (size + 1) / 3 gives n back: "aa bb cc" has 8
    // characters and counts as 3 bytes. Input that is already long enough is returned unchanged,
    // and an empty string starts with "00" without a leading space.
    for (size_t have = hex.empty() ? 0 : (hex.size() + 1) / 3; have < bytes; ++have) {
        s += s.empty() ? "00" : " 00";
    }
    return s;
}

// A description and the values otp-inspect must report for it.
struct Case {
    // Shown through SCOPED_TRACE with each failure, so it should say what the scenario is about.
    const char *name;
    std::string description;
    // JSON pointer and expected value. The pointer must exist in the report even where the
    // expected value is null, as for /fuse_id/text.
    std::vector<std::pair<std::string, json>> expect;
};

// The first three scenarios share one description and differ in driver IC type and in lens
// positions 0 and 2. With type 1, a position of -2 becomes -1 in the AF record, but the VCM range
// reads it as 65534 and halves that to 32767. With type 2, 702 becomes 175, the fraction dropped,
// and -32768 becomes -8192. The reported type code is 0 for both shifting types, while 3 stays 3.
// The remaining scenarios describe only a value or two, so their images are otherwise zero.
std::vector<Case> Cases()
{
    // The order of lines matters: module_id and vendor_id follow the byte block and replace its
    // bytes 04 and 05, so 4e 07 is expected there. Lens positions 0 and 2 are left out because
    // each scenario that uses this text appends its own.
    const std::string allFields = R"(
        module_info.bytes = 01 02 03 04 05 06 07 08 09 0a
        module_info.module_id = 0x4E
        module_info.vendor_id = 0x07
        vcm.otp_byte_0035 = 0x35
        vcm.otp_byte_0038 = 0x38
        vcm.otp_byte_003a = 0x3a
        ois.otp_byte_0044 = 0x44
        ois.otp_byte_0046 = 0x46
        ois.otp_word_0047 = 0xBEEF
        ois.calib = aa bb cc
        aperture.entries[0].aperture_byte = 1
        aperture.entries[0].code_first = 11
        aperture.entries[0].code_second = 12
        aperture.entries[1].aperture_byte = 2
        aperture.entries[1].code_first = 2000
        aperture.entries[1].code_second = 2250
        aperture.entries[2].aperture_byte = 3
        aperture.entries[2].code_first = 3000
        aperture.entries[2].code_second = 3250
        aperture.entries[3].aperture_byte = 0xFF
        aperture.entries[3].code_first = 65535
        aperture.entries[3].code_second = 4095
        serial.va.bytes = "VA001"
        serial.module.bytes = "MODULE-SERIAL"
        fuse_id.bytes = 00 11 22 33
        sun_detect.state = 2
        eeprom.exists = true
        af_calib.points[0].target_distance = 300
        af_calib.points[0].temperature = -20
        af_calib.points[1].target_distance = -1
        af_calib.points[1].lens_pos = 1000
        af_calib.points[1].temperature = 45
        af_calib.points[2].target_distance = 32767
        af_calib.points[2].temperature = 0
        af_calib.points[3].target_distance = -32768
        af_calib.points[3].lens_pos = -32768
        af_calib.points[3].temperature = 85
    )";
    // Several entries are views of the same bytes, which ties their offsets together. The module
    // info bytes 06 07 are also the debug word 0x0607, high byte first; the awb block begins two
    // bytes later, at 08; and /ois/module_vendor_id joins module id 0x4E and vendor id 0x07 to
    // 0x4E07. /otp_value/fuseid repeats the module serial, not fuse_id.bytes. A value changed in
    // the description may therefore need changing in more than one place here.
    const std::vector<std::pair<std::string, json>> allFieldsExpect = {
        {"/module_info/result", 0},
        {"/module_info/length", 38},
        {"/module_info/bytes", Padded("01 02 03 4e 07 06 07 08 09 0a", 38)},
        {"/module_info/module_id", 0x4E},
        {"/module_info/vendor_id", 7},
        {"/debug_info/result", 0},
        {"/debug_info/head", "01 02 03 4e 07"},
        {"/debug_info/words", json::array({0x0607, 0x0809, 0x0a00, 0x0000})},
        {"/otp_value/awb", "08 09 0a 00 00 00"},
        {"/otp_value/fuseid", Padded("4d 4f 44 55 4c 45 2d 53 45 52 49 41 4c", 30)},
        {"/ois/module_vendor_id", 0x4E07},
        {"/vcm/otp_byte_0035", 0x35},
        {"/vcm/otp_byte_0038", 0x38},
        {"/ois/otp_byte_0038", 0x38},
        {"/vcm/otp_byte_003a", 0x3a},
        {"/ois/result", 0},
        {"/ois/otp_byte_0044", 0x44},
        {"/ois/otp_byte_0046", 0x46},
        {"/ois/otp_word_0047", 0xBEEF},
        {"/ois/calib", Padded("aa bb cc", 208)},
        {"/ois/use_case_flag", 0},
        {"/aperture/result", 0},
        {"/aperture/num", 4},
        {"/aperture/entries/0/f_number", 1.4},
        {"/aperture/entries/1/f_number", 2.0},
        {"/aperture/entries/2/f_number", 2.8},
        {"/aperture/entries/3/f_number", 4.0},
        {"/aperture/entries/0/aperture_byte", 1},
        {"/aperture/entries/0/code_first", 11},
        {"/aperture/entries/0/code_second", 12},
        {"/aperture/entries/1/aperture_byte", 2},
        {"/aperture/entries/1/code_first", 2000},
        {"/aperture/entries/1/code_second", 2250},
        {"/aperture/entries/2/aperture_byte", 3},
        {"/aperture/entries/2/code_first", 3000},
        {"/aperture/entries/2/code_second", 3250},
        {"/aperture/entries/3/aperture_byte", 255},
        {"/aperture/entries/3/code_first", 65535},
        {"/aperture/entries/3/code_second", 4095},
        {"/serial/va/result", 0},
        {"/serial/va/length", 5},
        {"/serial/va/bytes", "56 41 30 30 31"},
        {"/serial/va/text", "VA001"},
        {"/serial/module/length", 30},
        {"/serial/module/bytes", Padded("4d 4f 44 55 4c 45 2d 53 45 52 49 41 4c", 30)},
        {"/serial/module/text", "MODULE-SERIAL"},
        {"/fuse_id/result", 0},
        {"/fuse_id/length", 30},
        {"/fuse_id/bytes", Padded("00 11 22 33", 30)},
        {"/fuse_id/text", nullptr},
        {"/sun_detect/state", 2},
        {"/eeprom/status", 0},
        {"/eeprom/exists", true},
        {"/af_calib/result", 0},
        {"/af_calib/version", 1},
        {"/af_calib/reserved", -1},
        {"/af_calib/num", 4},
        {"/af_calib/points/0/target_distance", 300},
        {"/af_calib/points/0/temperature", -20},
        {"/af_calib/points/1/target_distance", -1},
        {"/af_calib/points/1/temperature", 45},
        {"/af_calib/points/2/target_distance", 32767},
        {"/af_calib/points/2/temperature", 0},
        {"/af_calib/points/3/target_distance", -32768},
        {"/af_calib/points/3/temperature", 85},
        {"/checksum/result", 0},
        {"/checksum/verdict", "pass"},
        {"/checksum/second_result", 0},
        {"/checksum/checked", true},
    };
    // Appends a scenario's own expectations to a copy, so the shared list stays the same for the
    // next scenario.
    auto with = [&](std::vector<std::pair<std::string, json>> more) {
        std::vector<std::pair<std::string, json>> all = allFieldsExpect;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // Lens positions: type 1 and 2 shift right (sign kept) in the AF record;
    // the VCM range takes points 0 and 2 as unsigned 16-bit, then shifts.
    return {
        {"driver IC type 3 reports positions as stored",
         allFields + "af_calib.driver_ic_type_code = 3\naf_calib.points[0].lens_pos = 400\n"
                     "af_calib.points[2].lens_pos = 700\n",
         with({{"/af_calib/driver_ic_type_code", 3},
               {"/af_calib/points/0/lens_pos", 400},
               {"/af_calib/points/1/lens_pos", 1000},
               {"/af_calib/points/2/lens_pos", 700},
               {"/af_calib/points/3/lens_pos", -32768},
               {"/vcm/start_code", 400},
               {"/vcm/end_code", 700}})},
        {"driver IC type 1 halves positions",
         allFields + "af_calib.driver_ic_type_code = 1\naf_calib.points[0].lens_pos = -2\n"
                     "af_calib.points[2].lens_pos = 400\n",
         with({{"/af_calib/driver_ic_type_code", 0},
               {"/af_calib/points/0/lens_pos", -1},
               {"/af_calib/points/1/lens_pos", 500},
               {"/af_calib/points/2/lens_pos", 200},
               {"/af_calib/points/3/lens_pos", -16384},
               {"/vcm/start_code", 32767},
               {"/vcm/end_code", 200}})},
        {"driver IC type 2 quarters positions",
         allFields + "af_calib.driver_ic_type_code = 2\naf_calib.points[0].lens_pos = 400\n"
                     "af_calib.points[2].lens_pos = 702\n",
         with({{"/af_calib/driver_ic_type_code", 0},
               {"/af_calib/points/0/lens_pos", 100},
               {"/af_calib/points/1/lens_pos", 250},
               {"/af_calib/points/2/lens_pos", 175},
               {"/af_calib/points/3/lens_pos", -8192},
               {"/vcm/start_code", 100},
               {"/vcm/end_code", 175}})},
        {"a broken checksum is rejected once with -1, then with 4",
         "module_info.module_id = 0x4E\nchecksum.stored = broken\n",
         {{"/checksum/result", -1},
          {"/checksum/verdict", "fail"},
          {"/checksum/second_result", 4},
          {"/checksum/sensor_index", -1},
          {"/checksum/checked", true},
          {"/checksum/computed", 0x4E},
          {"/checksum/stored", 0x4F}}},
        {"a stored checksum given as a value is kept",
         "module_info.module_id = 0x4E\nchecksum.stored = 0x004E\n",
         {{"/checksum/result", 0}, {"/checksum/stored", 0x4E}, {"/checksum/computed", 0x4E}}},
        {"other module ids pass whatever their checksum",
         "module_info.module_id = 0x4F\nchecksum.stored = 0xFFFF\n",
         {{"/checksum/result", 0},
          {"/checksum/verdict", "pass"},
          {"/checksum/checked", false},
          {"/checksum/stored", 0xFFFF},
          {"/module_info/module_id", 0x4F}}},
        {"only the value 1 means the EEPROM is present",
         "eeprom.exists = 2\n",
         {{"/eeprom/status", 1}, {"/eeprom/exists", false}}},
        {"an all-zero image decodes to zeros",
         "eeprom.exists = false\n",
         {{"/eeprom/exists", false},
          {"/serial/module/bytes", Padded("", 30)},
          {"/serial/module/text", ""},
          {"/sun_detect/state", 0},
          {"/vcm/start_code", 0},
          {"/module_info/module_id", 0}}},
    };
}

// GoogleTest builds a new fixture for each test, so tests do not share files; calls within one
// test do, and overwrite the description and image of the call before.
class RoundTrip : public ::testing::Test {
protected:
    // Runs both tools as separate processes. On failure the result is a null JSON value and `why`
    // holds the reason, so callers must check is_null() before they index the report.
    json ForgeAndInspect(const std::string &description, std::string &why,
                         const std::vector<std::string> &inspectArgs = {})
    {
        const std::string desc = dir_.Write("d.otp.txt", description);
        const std::string image = dir_.File("d.bin");
        const otptest::ToolRun f = otptest::Forge({desc, "-o", image});
        // Stopping here matters when a test forges repeatedly: d.bin may still be there from an
        // earlier call, and inspecting it would report on the wrong description.
        if (f.exitCode != 0) {
            why = "otp-forge failed: " + f.err;
            return nullptr;
        }
        return otptest::InspectJson(image, why, inspectArgs);
    }
    otptest::TempDir dir_;
};

// A tool failure or a missing path ends the whole test, later scenarios included; a wrong value is
// recorded and the comparison goes on.
TEST_F(RoundTrip, DescribedValuesComeBackFromThePlugin)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        std::string why;
        json report = ForgeAndInspect(c.description, why);
        ASSERT_FALSE(report.is_null()) << why;
        for (const auto &[pointer, value] : c.expect) {
            const json::json_pointer p(pointer);
            // Must come before the lookup: operator[] on a non-const json creates a missing path
            // as null, which would then satisfy an expected null.
            ASSERT_TRUE(report.contains(p)) << pointer << " missing from the report";
            // Numbers are compared exactly, so an f-number has to be printed as 1.4; a float
            // widened to double, about 1.39999998, would not match.
            EXPECT_EQ(report[p], value) << pointer;
        }
        // The forge stores the checksum it computed unless told otherwise.
        if (c.description.find("checksum.stored") == std::string::npos) {
            // The two are compared with each other, which checks the checksum for scenarios that
            // list no number for it.
            EXPECT_EQ(report["checksum"]["stored"], report["checksum"]["computed"]);
        }
    }
}

// The description is the same in both runs, so only the --use-case option can change the flag.
TEST_F(RoundTrip, UseCaseTwoSetsTheOisFlag)
{
    // The first element spells out its type so that the list's type can be deduced; the second is
    // converted to it.
    for (const auto &[useCase, flag] : {std::pair<const char *, int>{"2", 1}, {"1", 0}}) {
        std::string why;
        json report = ForgeAndInspect("sun_detect.state = 1\n", why, {"--use-case", useCase});
        ASSERT_FALSE(report.is_null()) << why;
        // Confirms that the option reached the tool, so a flag of 0 for use case 1 is not merely
        // an ignored argument.
        EXPECT_EQ(report["host"]["use_case"], std::stoi(useCase));
        EXPECT_EQ(report["ois"]["use_case_flag"], flag) << "use case " << useCase;
    }
}

// Virtual apertures lie between the calibrated stops they are computed from.
TEST_F(RoundTrip, VirtualAperturesFallInsideTheirBrackets)
{
    std::string why;
    // Only the stops 2.0 and 2.8 get codes, which gives the middle bracket two described ends; the
    // outer brackets lean on stops without described codes.
    json report = ForgeAndInspect("aperture.entries[1].code_first = 2000\naperture.entries[1].code_second = 2250\n"
                                        "aperture.entries[2].code_first = 3000\naperture.entries[2].code_second = 3250\n",
                                        why);
    ASSERT_FALSE(report.is_null()) << why;
    // A reference into `report`, which therefore has to outlive it.
    json &v = report["virtual_apertures"];
    ASSERT_EQ(v["result"], 0);
    EXPECT_EQ(v["rest_of_image_unchanged"], true);
    // A bracket runs from code_second of the stop below to code_first of the stop above: 2.2 and
    // 2.5 lie between 2250, from stop 2.0, and 3000, from stop 2.8. The lowest bracket starts at 0
    // and the highest ends at 4095, as the description gives no codes for stops 1.4 and 4.0.
    const struct {
        double f;
        int lo;
        int hi;
    } expect[] = {{1.6, 0, 2000}, {1.8, 0, 2000}, {2.2, 2250, 3000}, {2.5, 2250, 3000}, {3.2, 3250, 4095}, {3.5, 3250, 4095}};
    // Has to hold before the loop, which indexes both this array and the six rows of `expect`; a
    // shorter array would be extended with nulls, and converting a null to int throws.
    ASSERT_EQ(v["entries"].size(), 6u);
    int previous = 0;
    for (size_t i = 0; i < 6; ++i) {
        json &e = v["entries"][i];
        EXPECT_EQ(e["f_number"], expect[i].f) << i;
        const int code = e["code"];
        EXPECT_GE(code, expect[i].lo) << "f/" << expect[i].f;
        EXPECT_LE(code, expect[i].hi) << "f/" << expect[i].f;
        // Equal codes pass. Since the brackets do not overlap, this adds a condition only between
        // the two apertures of the same bracket, such as 2.2 and 2.5.
        EXPECT_GE(code, previous) << "codes rise with the f-number";
        previous = code;
    }
}

// The naming rule itself: every forge key is the path of a value that
// otp-inspect reports (a[i].b is /a/i/b).
TEST_F(RoundTrip, EveryForgeKeyIsAReportPath)
{
    std::string why;
    // One described value is enough, because the report must contain a path for every field, set
    // or not.
    json report = ForgeAndInspect("sun_detect.state = 1\n", why);
    ASSERT_FALSE(report.is_null()) << why;
    // Walks the forge's own field table, so a field added there is checked here without a change
    // to this test.
    for (const otptool::Field &f : otptool::Fields()) {
        std::string pointer = "/";  // "af_calib.points[0].lens_pos" -> "/af_calib/points/0/lens_pos"
        for (char ch : f.key) {
            // The closing bracket is dropped because the dot after it already supplies the slash;
            // turning both into slashes would give "points/0//lens_pos", a path with an empty
            // step.
            pointer += (ch == '.' || ch == '[') ? "/" : (ch == ']' ? "" : std::string(1, ch));
        }
        // An index in the path must exist in the report's array, so a key with points[3] needs at
        // least four points there. The loop goes on after a failure and so lists all missing paths
        // in one run.
        EXPECT_TRUE(report.contains(json::json_pointer(pointer))) << f.key << " -> " << pointer;
    }
}

} // namespace
