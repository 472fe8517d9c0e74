// otp-inspect on the bundled samples, with the unmodified plug-in on its
// real paths: every value of the sample description comes back, the broken
// sample is rejected, and the gyro vendor file of the platform device shows
// in the report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tool_runner.h"

namespace {

using nlohmann::json;

// statfs reports this value in f_type for a tmpfs mount. OnPrivateTmpfs compares against it to
// tell the test's own mount from the kernel's sysfs.
constexpr long kTmpfsMagic = 0x01021994;
const std::string kPlatformDir = "/sys/devices/platform";
// The three paths build on each other, so they must stay in this order: strings at namespace scope
// in one source file are initialised from top to bottom.
const std::string kSensorDir = kPlatformDir + "/kestor_sensor";
const std::string kGyroInfo = kSensorDir + "/gyro_info";

std::string Sample(const char *name)
{
    return std::string(OTP_SAMPLES_DIR) + "/" + name;
}

// Only ever write gyro_info on the private tmpfs, never on a real sysfs.
bool OnPrivateTmpfs()
{
    // A failing statfs counts as "not private", because the && stops before f_type is looked at.
    // The cast makes the comparison independent of the type the platform gives f_type.
    struct statfs fs {};
    return statfs(kPlatformDir.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic;
}

// Gives exactly 30 bytes as lower-case hex pairs with single blanks between them, 89 characters in
// all. Shorter text is padded with "00" and longer text is cut. "R27" starts "52 32 37" and goes
// on with 27 times "00".
std::string Hex30(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < 30; ++i) {
        // The cast to unsigned char matters: a plain char of 0x80 or more can be negative, and c
        // >> 4 would then index before the digits.
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        // The braces build a string of two characters. With parentheses the first digit would be
        // taken as a repeat count.
        s += (i ? " " : "") + std::string{digits[c >> 4], digits[c & 15]};
    }
    return s;
}

// Everything samples/r274xqd_sample.otp.txt says, as the plug-in reports it.
std::vector<std::pair<std::string, json>> SampleValues()
{
    // The fuse id is 30 characters long, so Hex30 neither pads nor cuts it. The same text is
    // expected as module serial and as fuse id.
    const std::string fuse = "R274XQD4E0325121900731KT9Q2B6M";
    // Each pair is a JSON pointer into the report and the value expected there. Several entries
    // are views of the same bytes and must change together: bytes 3 and 4 of module_info, 4e 03,
    // are also module_id, vendor_id and the ois module_vendor_id 0x4E03, and bytes 5 to 12 are the
    // debug words, high byte first, so 13 02 gives 0x1302.
    return {
        {"/module_info/result", 0},
        {"/module_info/length", 38},
        {"/module_info/bytes", "01 19 0c 4e 03 13 02 02 35 02 61 04 00 21 07 11 03 00 00 00 00 00 00 00 00 00 "
                               "00 00 00 00 00 00 00 00 00 00 00 a5"},
        {"/module_info/module_id", 0x4E},
        {"/module_info/vendor_id", 0x03},
        {"/debug_info/head", "01 19 0c 4e 03"},
        {"/debug_info/words", json::array({0x1302, 0x0235, 0x0261, 0x0400})},
        {"/otp_value/awb", "02 35 02 61 04 00"},
        {"/otp_value/fuseid", Hex30(fuse)},
        {"/eeprom/status", 0},
        {"/eeprom/exists", true},
        {"/serial/module/result", 0},
        {"/serial/module/length", 30},
        {"/serial/module/text", fuse},
        {"/serial/module/bytes", Hex30(fuse)},
        {"/serial/va/length", 5},
        {"/serial/va/text", "VA731"},
        {"/fuse_id/result", 0},
        {"/fuse_id/length", 30},
        {"/fuse_id/text", fuse},
        {"/vcm/result", 0},
        {"/vcm/start_code", 212},
        {"/vcm/end_code", 540},
        {"/vcm/otp_byte_0038", 0x01},
        {"/vcm/otp_byte_003a", 0x02},
        {"/vcm/otp_byte_0035", 0x0c},
        {"/af_calib/result", 0},
        {"/af_calib/version", 1},
        {"/af_calib/reserved", -1},
        {"/af_calib/num", 4},
        {"/af_calib/driver_ic_type_code", 3},
        {"/af_calib/points", json::parse(R"([
            {"target_distance": 30000, "lens_pos": 212, "temperature": 25},
            {"target_distance": 1000, "lens_pos": 318, "temperature": 25},
            {"target_distance": 300, "lens_pos": 540, "temperature": 26},
            {"target_distance": 100, "lens_pos": 702, "temperature": 26}])")},
        {"/ois/result", 0},
        {"/ois/otp_byte_0046", 0x02},
        {"/ois/otp_byte_0044", 0x5a},
        {"/ois/otp_byte_0038", 0x01},
        {"/ois/module_vendor_id", 0x4E03},
        {"/ois/otp_word_0047", 0x1388},
        {"/ois/use_case_flag", 0},
        {"/aperture/result", 0},
        {"/aperture/entries", json::parse(R"([
            {"f_number": 1.4, "code_first": 40, "code_second": 65, "aperture_byte": 20},
            {"f_number": 2.0, "code_first": 2000, "code_second": 2250, "aperture_byte": 32},
            {"f_number": 2.8, "code_first": 3000, "code_second": 3250, "aperture_byte": 40},
            {"f_number": 4.0, "code_first": 4010, "code_second": 4060, "aperture_byte": 64}])")},
        {"/virtual_apertures/result", 0},
        {"/virtual_apertures/rest_of_image_unchanged", true},
        {"/sun_detect/result", 0},
        {"/sun_detect/state", 1},
        {"/golden_otp_path", "/chip_prod/etc/camera/golden_otp/R274XQD/OTP_GOLDEN.bin"},
        {"/capabilities/otp_length", 57432},
        {"/capabilities/design_otp_size", 32255},
        {"/capabilities/fuse_id_info", json::parse(R"({"result": 0, "offset": 32255, "length": 30})")},
        {"/capabilities/sn_offset", json::parse(R"({"result": 0, "offset": 7})")},
        {"/capabilities/oem_otp_support", true},
        {"/capabilities/independent_device", true},
        {"/capabilities/support_freq_adapt", true},
        {"/capabilities/shared_gyro_pos", 5},
        {"/capabilities/vendor_code_index", 5},
        {"/flash/bytes", "60 00 7d 01 60 00 00 00 c8 00 00 00 74 01 00 00 05 00 00 00 e8 00 00 00 80 00 00 00 b8 00 00 00"},
    };
}

// Each test starts with the sensor directory present and no gyro_info, writes that file if it
// needs one, runs the tool and checks its report. Outside the private mount SetUp skips, and the
// test body does not run.
class InspectSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnPrivateTmpfs()) {
            GTEST_SKIP() << kPlatformDir << " is not the private tmpfs of run_in_namespace.sh";
        }
        ::mkdir(kSensorDir.c_str(), 0755);
    }
    // Only the vendor file is removed. The sensor directory stays for the next test, whose mkdir
    // then fails harmlessly, as its result is not examined.
    void TearDown() override { std::remove(kGyroInfo.c_str()); }

    static json Report(const std::string &image, const std::vector<std::string> &extra = {})
    {
        // A null report means the run gave no usable JSON, and `why` is printed with the failure.
        // ASSERT cannot be used in a function that returns a value, so callers test for null again
        // before they read fields.
        std::string why;
        json j = otptest::InspectJson(image, why, extra);
        EXPECT_FALSE(j.is_null()) << why;
        return j;
    }
    static void ExpectValues(const json &report, const std::vector<std::pair<std::string, json>> &values)
    {
        // Presence is checked before the lookup because a const json cannot create a missing key.
        // The ASSERT leaves only this function: the rest of the list goes unchecked, but the
        // calling test carries on. Wrong values do not stop the loop, so each is reported.
        for (const auto &[pointer, value] : values) {
            const json::json_pointer p(pointer);
            ASSERT_TRUE(report.contains(p)) << pointer << " missing";
            EXPECT_EQ(report[p], value) << pointer;
        }
    }
};

TEST_F(InspectSystem, SampleIsReportedFieldByField)
{
    // Only this test passes --sensor-name and --time, and only here are the sensor_type and time
    // sections checked.
    json r = Report(Sample("r274xqd_sample.bin"),
                    {"--sensor-name", "r274xqd_LUXVISIONS", "--sensor-index", "2", "--time"});
    ASSERT_FALSE(r.is_null());
    ExpectValues(r, SampleValues());
    ExpectValues(r, {{"/checksum/result", 0},
                     {"/checksum/verdict", "pass"},
                     {"/checksum/second_result", 0},
                     {"/checksum/sensor_index", 2},
                     {"/sensor_type/value", 12},
                     {"/sensor_type/maker", "LUXVISIONS"}});
    // The two checksums are compared with each other rather than with a constant, so the sample
    // may be rebuilt with other contents without touching this line.
    EXPECT_EQ(r["checksum"]["stored"], r["checksum"]["computed"]);
    EXPECT_EQ(r["time"]["result"], 0);
    ASSERT_TRUE(r["time"]["text"].is_string());
    // The time differs from run to run, so only its shape is checked. regex_match must cover the
    // whole text, so extra characters before or after it fail too.
    EXPECT_TRUE(std::regex_match(r["time"]["text"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << r["time"]["text"];
    ASSERT_TRUE(r["ois"]["calib"].is_string());
    const std::string calib = r["ois"]["calib"];
    EXPECT_EQ(calib.substr(0, 11), "49 ea bd d6");
    EXPECT_EQ(calib.substr(calib.size() - 11), "df 1d fd 20");
    // 208 bytes of two digits with a blank between neighbours make 208 * 3 - 1 = 623 characters.
    // The two checks above compare the first and last four bytes, 11 characters each.
    EXPECT_EQ(calib.size(), 208u * 3 - 1);
}

TEST_F(InspectSystem, BrokenChecksumSampleIsRejectedButStillDecoded)
{
    json r = Report(Sample("r274xqd_bad_checksum.bin"), {"--sensor-index", "2"});
    ASSERT_FALSE(r.is_null());
    // The index given is 2, as in the test of the good sample, but a failed checksum must report
    // -1 for it and 4 instead of 0 as the second result.
    ExpectValues(r, {{"/checksum/result", -1},
                     {"/checksum/verdict", "fail"},
                     {"/checksum/second_result", 4},
                     {"/checksum/sensor_index", -1},
                     {"/checksum/checked", true}});
    EXPECT_NE(r["checksum"]["stored"], r["checksum"]["computed"]);
    // A failed checksum does not stop the decoders.
    ExpectValues(r, SampleValues());
}

TEST_F(InspectSystem, GyroVendorFileOfThePlatformDevice)
{
    // Only the first word of the file counts: leading blanks and trailing words are ignored, while
    // the case of the letters matters. An unknown word, an empty file and a missing file all give
    // 15.
    const struct {
        const char *content; // nullptr: no file
        int vendor;
    } cases[] = {
        {"kestor,gyro_s008_003\n", 12},
        {"  kestor,gyro_s002_006 trailing words\n", 11},
        {"kestor,GYRO_s008_003\n", 15},
        {"", 15},
        {nullptr, 15},
    };
    for (const auto &c : cases) {
        // Removed first, so that the last case really runs without a file instead of seeing the
        // one before it.
        std::remove(kGyroInfo.c_str());
        if (c.content != nullptr) {
            // The temporary stream is closed at the end of this statement, so the content is on
            // the file before the tool reads it.
            std::ofstream(kGyroInfo) << c.content;
        }
        json r = Report(Sample("r274xqd_sample.bin"));
        ASSERT_FALSE(r.is_null());
        EXPECT_EQ(r["gyro"]["vendor"], c.vendor) << (c.content ? c.content : "(no file)");
        // Inspecting never sets a stabiliser mode.
        EXPECT_NE(access((kSensorDir + "/ois_ctrl").c_str(), F_OK), 0);
    }
}

TEST_F(InspectSystem, TextReportNamesTheVendor)
{
    std::ofstream(kGyroInfo) << "kestor,gyro_s008_003\n";
    const otptest::ToolRun r = otptest::Inspect({Sample("r274xqd_sample.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The blanks that align the column are part of the text searched for, so a change of the
    // report's layout fails here as well.
    EXPECT_NE(r.out.find("shared gyro vendor        12 kestor,gyro_s008_003 (GetSharedGyroVendor)"), std::string::npos)
        << r.out;
}

std::string DirOf(const std::string &path)
{
    // "/build/x.so" gives "/build". A path without a slash comes back unchanged, since substr then
    // takes the whole string.
    return path.substr(0, path.rfind('/'));
}

int Shell(const std::string &cmd)
{
    // system returns a wait status, not an exit code: an exit with 3 arrives as 768. A command
    // ended by a signal, or one that could not be started, gives -1, which no real exit code can
    // equal.
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool, the plug-in and its two libraries copied into one folder run
// there with the build tree out of sight, as on a line PC.
TEST_F(InspectSystem, AFolderWithTheToolAndItsLibrariesRunsOnItsOwn)
{
    otptest::TempDir dir;
    const std::string folder = dir.File("line-pc");
    const std::string build = DirOf(OTP_PLUGIN_PATH);
    // The commands are joined with &&, and cp fails if any one source is missing, so a result of 0
    // means the folder is complete.
    ASSERT_EQ(Shell("mkdir " + otptest::ShellQuote(folder) + " && cp " + otptest::ShellQuote(OTP_INSPECT_EXE) + " " +
                    otptest::ShellQuote(OTP_PLUGIN_PATH) + " " + otptest::ShellQuote(OTP_HILOG_PATH) + " " +
                    otptest::ShellQuote(build + "/libffrt.so") + " " +
                    otptest::ShellQuote(Sample("r274xqd_sample.bin")) + " " + otptest::ShellQuote(folder)),
              0);
    const std::string out = dir.File("out.json");
    // The tmpfs hides the build tree only inside the new mount namespace and vanishes with it. The
    // build path is quoted twice, once for the inner shell and once as part of its script. exec
    // makes the tool's exit code the result, and the output file is opened by the outer shell.
    const int rc = Shell("unshare --mount --propagation private /bin/sh -c " +
                         otptest::ShellQuote("mount -t tmpfs r274-hidden " + otptest::ShellQuote(build) + " && exec " +
                                             std::string(OTP_TOOL_EMULATOR) + " " + otptest::ShellQuote(folder) +
                                             "/otp-inspect --json") +
                         " >" + otptest::ShellQuote(out));
    ASSERT_EQ(rc, 0);
    const json r = json::parse(otptest::Slurp(out));
    // The command names neither a plug-in nor an image, so these two paths show that the tool
    // found both in its own folder.
    EXPECT_EQ(r["plugin"], folder + "/cam.TLM.r274xqd.so");
    EXPECT_EQ(r["image"]["path"], folder + "/r274xqd_sample.bin");
    EXPECT_EQ(r["checksum"]["verdict"], "pass");
}

// A full disk: every tool says which file it could not write and exits 1;
// nothing half written and no temporary file is left.
TEST_F(InspectSystem, AFullDiskLosesNothingSilently)
{
    otptest::TempDir dir;
    const std::string full = dir.File("full");
    ASSERT_EQ(Shell("mkdir " + otptest::ShellQuote(full) + " && mount -t tmpfs -o size=64k r274-full " +
                    otptest::ShellQuote(full)),
              0);
    const std::string old = full + "/old.bin";
    // The old image has to be written before the filler takes the remaining space.
    std::ofstream(old) << "the image from yesterday";
    // Without a count dd writes until the tmpfs is full and then ends with an error. That is the
    // aim, so its result is not checked and its message is dropped.
    Shell("dd if=/dev/zero of=" + otptest::ShellQuote(full + "/filler") + " bs=4096 2>/dev/null");
    const std::string desc = std::string(OTP_SOURCE_DIR) + "/samples/r274xqd_sample.otp.txt";
    // otp-forge says the input or output failed (1); otp-inspect, whose
    // exit 1 means bad modules, says the check's output is lost (3).
    const struct {
        // The tools run while this table is being initialised, one after another from the top, so
        // all six have finished before the first check. The --keys run and the --json run fail on
        // standard output, the others on a file they open themselves.
        otptest::ToolRun run;
        std::string message;
        int exitCode;
    } cases[] = {
        {otptest::Forge({desc, "-o", full + "/new.bin"}), "otp-forge: writing " + full + "/new.bin: No space left", 1},
        {otptest::Forge({desc, "-o", old}), "otp-forge: writing " + old + ": No space left", 1},
        {otptest::Forge({"--describe", Sample("r274xqd_sample.bin"), "-o", full + "/d.otp.txt"}),
         "otp-forge: writing " + full + "/d.otp.txt: No space left", 1},
        {otptest::Forge({"--keys"}, "", full + "/keys.txt"), "otp-forge: writing standard output: No space left", 1},
        {otptest::Inspect({"--check", "--report", full + "/r.html", Sample("r274xqd_sample.bin")}),
         "otp-inspect: writing " + full + "/r.html: No space left", 3},
        {otptest::Inspect({"--json", Sample("r274xqd_sample.bin")}, "", full + "/report.json"),
         "otp-inspect: writing standard output: No space left", 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.run.exitCode, c.exitCode) << c.message << "\n" << c.run.err;
        EXPECT_NE(c.run.err.find(c.message), std::string::npos) << c.run.err;
    }
    // The second forge run was told to overwrite this file. Its failure must leave the earlier
    // content whole.
    EXPECT_EQ(otptest::Slurp(old), "the image from yesterday");
    const otptest::ToolRun ls = otptest::RunTool("/bin/ls", {"-A", full});
    // ls -A lists names that start with a dot. The dot in the search text matters: old.bin itself
    // is still there and must not count as a leftover.
    EXPECT_EQ(ls.out.find(".new.bin"), std::string::npos) << ls.out;
    EXPECT_EQ(ls.out.find(".old.bin"), std::string::npos) << ls.out;
    // No half page: the page goes in whole or not at all.
    EXPECT_EQ(ls.out.find("r.html"), std::string::npos) << ls.out;
    // umount refuses a busy mount, so a result of 0 also shows that no tool left a file open
    // there.
    EXPECT_EQ(Shell("umount " + otptest::ShellQuote(full)), 0);
}

} // namespace
