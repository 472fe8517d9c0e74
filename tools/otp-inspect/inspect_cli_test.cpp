// otp-inspect as a user meets it: unusable input ends in one clear message
// and exit status 1 (never a crash), usable input in a report; --log shows
// the plug-in's messages in the device's log-line layout.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "otp_image.h"
#include "tool_runner.h"

namespace {

using otptest::Inspect;
using otptest::ToolRun;

const std::string kSample = std::string(OTP_SAMPLES_DIR) + "/r274xqd_sample.bin";

// One bad command line with the exit status it must give. `message` is only a part of what
// standard error must hold, so the program name or a path may stand around it.
struct BadInput {
    const char *what;
    std::vector<std::string> args;
    // The statuses differ by cause: 1 for an image that cannot be used, 2 for a wrong command
    // line, 3 for a plug-in that does not load or lacks its factories.
    int exitCode;
    std::string message;
};

TEST(InspectCli, UnusableInputIsAClearErrorNotACrash)
{
    otptest::TempDir dir;
    // One byte to either side of the exact size, 57431 and 57433, where a wrong comparison would
    // show first.
    dir.Write("short.bin", std::string(otptool::kImageSize - 1, '\0'));
    dir.Write("long.bin", std::string(otptool::kImageSize + 1, '\0'));
    dir.Write("empty.bin", "");
    // An existing file that is no library, so loading fails on its content and not on a missing
    // name.
    dir.Write("text.so", "not a shared object\n");
    const std::string d = dir.path();
    const BadInput cases[] = {
        {"one byte short", {d + "/short.bin"}, 1, "57431 bytes; an R274XQD OTP image is exactly 57432 bytes"},
        {"one byte long", {d + "/long.bin"}, 1, "57433 bytes; an R274XQD OTP image is exactly 57432 bytes"},
        {"empty file", {d + "/empty.bin"}, 1, "0 bytes; an R274XQD OTP image is exactly 57432 bytes"},
        {"missing file", {d + "/absent.bin"}, 1, "absent.bin: No such file or directory"},
        {"a directory", {d}, 1, "is a directory"},
        {"missing plug-in", {"--plugin", d + "/absent.so", kSample}, 3, "cannot load the plug-in"},
        {"plug-in not ELF", {"--plugin", d + "/text.so", kSample}, 3, "cannot load the plug-in"},
        {"library without factories", {"--plugin", OTP_HILOG_PATH, kSample}, 3, "exports no GetSpec"},
        {"use case out of range", {"--use-case", "256", kSample}, 2, "--use-case takes 0..255"},
        {"index not a number", {"--sensor-index", "one", kSample}, 2, "--sensor-index takes a 32-bit decimal integer"},
        {"index in hex", {"--sensor-index=0x10", kSample}, 2, "--sensor-index takes a 32-bit decimal integer, not '0x10'"},
        {"an unset variable as the image", {""}, 2, "an empty image name was given"},
        {"a flag with a value", {"--json=yes", kSample}, 2, "--json takes no value"},
        {"two images", {kSample, kSample}, 2, "more than one image given"},
        {"check options without --check", {"--golden", kSample, kSample}, 2, "belong to --check"},
        {"check without files", {"--check"}, 2, "--check was given no files"},
        {"check with an unset variable", {"--check", kSample, ""}, 2, "an empty file name was given"},
        {"no jobs", {"--check", "--jobs", "0", kSample}, 2, "--jobs takes 1..1024, not '0'"},
        {"golden not an image", {"--check", "--golden", d + "/short.bin", kSample}, 2,
         "golden image " + d + "/short.bin: 57431 bytes"},
        {"unknown option", {"--frobnicate"}, 2, "unknown option --frobnicate"},
        {"option without value", {"--plugin"}, 2, "--plugin needs a value"},
    };
    for (const BadInput &c : cases) {
        const ToolRun r = Inspect(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": stderr was\n" << r.err;
        // Standard output must stay empty on an error, so that a script reading the report never
        // takes half of one for an answer.
        EXPECT_TRUE(r.out.empty()) << c.what << ": no report expected, got\n" << r.out;
    }
}

TEST(InspectCli, StandardInputAndFileGiveTheSameReport)
{
    const ToolRun fromFile = Inspect({"--json", kSample});
    // The second argument names the file the tool gets as its standard input.
    const ToolRun fromStdin = Inspect({"--json", "-"}, kSample);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    nlohmann::json a = nlohmann::json::parse(fromFile.out);
    nlohmann::json b = nlohmann::json::parse(fromStdin.out);
    // Only the name of the input and the clock may differ.
    for (nlohmann::json *j : {&a, &b}) {
        // Erasing a key that is not there does nothing, so this works whether or not the report
        // carries the time.
        j->erase("time");
        (*j)["image"].erase("path");
    }
    EXPECT_EQ(a, b);
    // Checked on the run from standard input, where no file name tells the size: it has to come
    // from the bytes read.
    EXPECT_EQ(b["image"]["size"], otptool::kImageSize);
}

TEST(InspectCli, HostSettingsReachThePlugin)
{
    std::string why;
    nlohmann::json j =
        otptest::InspectJson(kSample, why, {"--sensor-name", "R274XQD_M06_SUNNY", "--sensor-index", "3"});
    // A failed run comes back as a null document with the reason in `why`. The ASSERT stops the
    // test before the lines below look up keys in it.
    ASSERT_FALSE(j.is_null()) << why;
    EXPECT_EQ(j["host"]["sensor_name"], "R274XQD_M06_SUNNY");
    EXPECT_EQ(j["host"]["sensor_index"], 3);
    // "_M06" sorts before "_SUNNY" in the maker table and so decides.
    EXPECT_EQ(j["sensor_type"]["value"], 2);
    EXPECT_EQ(j["sensor_type"]["maker"], "OFILM");

    // A second run without options pins the defaults, which shows that the values above came from
    // the options. The default name leads to no maker, hence type -1.
    nlohmann::json unset = otptest::InspectJson(kSample, why);
    ASSERT_FALSE(unset.is_null()) << why;
    EXPECT_EQ(unset["host"]["sensor_name"], "default");
    EXPECT_EQ(unset["host"]["sensor_index"], -1);
    EXPECT_TRUE(unset["host"]["use_case"].is_null());
    EXPECT_EQ(unset["sensor_type"]["value"], -1);
}

TEST(InspectCli, TheSameImageGivesTheSameBytes)
{
    const ToolRun a = Inspect({"--json", kSample});
    const ToolRun b = Inspect({"--json", kSample});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    // The raw text is compared, not the parsed JSON, so a change in key order or spacing between
    // two runs fails too.
    EXPECT_EQ(a.out, b.out);
    const nlohmann::json j = nlohmann::json::parse(a.out);
    EXPECT_FALSE(j.contains("time")) << "the clock only with --time";
    EXPECT_EQ(j["schema"], 3);
    EXPECT_EQ(j["tool_version"], "1.1.0");
    // regex_match must cover the whole string: exactly 40 lower-case hex digits, the length of a
    // SHA-1 build id.
    EXPECT_TRUE(std::regex_match(j["plugin_build_id"].get<std::string>(), std::regex("[0-9a-f]{40}")));
    const ToolRun timed = Inspect({"--json", "--time", kSample});
    ASSERT_EQ(timed.exitCode, 0) << timed.err;
    EXPECT_EQ(nlohmann::json::parse(timed.out)["time"]["result"], 0);
    const ToolRun text = Inspect({kSample});
    EXPECT_EQ(text.out, Inspect({kSample}).out);
    // The blanks after the label are part of the search, so this also pins the column at which the
    // text report puts its values.
    EXPECT_NE(text.out.find("plug-in build id          " + j["plugin_build_id"].get<std::string>()), std::string::npos);
}

TEST(InspectCli, OptionsTakeTheirValueEitherWayAndDoubleDashEndsThem)
{
    otptest::TempDir dir;
    const std::string dashed = dir.Write("-dashed.bin", otptest::Slurp(kSample));
    // Both spellings, "--name=value" and "--name value", must lead to the same settings. The first
    // list also puts "--" before the image name.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "--sensor-index=010", "--sensor-name=R274XQD_SUNNY", "--", dashed},
          std::vector<std::string>{"--json", "--sensor-index", "010", "--sensor-name", "R274XQD_SUNNY", dashed}}) {
        const ToolRun r = Inspect(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        // Read as octal, the same digits would give 8.
        EXPECT_EQ(j["host"]["sensor_index"], 10) << "010 is decimal ten";
        EXPECT_EQ(j["host"]["sensor_name"], "R274XQD_SUNNY");
        EXPECT_EQ(j["image"]["path"], dashed);
    }
    const ToolRun v = Inspect({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, "otp-inspect 1.1.0\n");
}

// A full disk is an error that names the file, never exit 0 with a cut
// report.
TEST(InspectCli, OutputThatCannotBeWrittenIsAnError)
{
    otptest::TempDir dir;
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--help"}, "otp-inspect: writing standard output: No space left on device"},
        {{"--version"}, "otp-inspect: writing standard output: No space left on device"},
        {{kSample}, "otp-inspect: writing standard output: No space left on device"},
        {{"--json", kSample}, "otp-inspect: writing standard output: No space left on device"},
        {{"--check", kSample}, "otp-inspect: writing standard output: No space left on device"},
    };
    for (const auto &c : cases) {
        // /dev/full accepts being opened but fails each write with "No space left on device",
        // which stands in for a full disk. The empty second argument means no input file.
        const ToolRun r = Inspect(c.args, "", "/dev/full");
        EXPECT_EQ(r.exitCode, 3) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    }
    // Here only the report page goes to the full device. Standard output still works, so the
    // summary must appear whole, with a pass, while the exit status tells of the lost page.
    const ToolRun page = Inspect({"--check", "--report", "/dev/full", kSample});
    EXPECT_EQ(page.exitCode, 3);
    EXPECT_NE(page.err.find("otp-inspect: writing /dev/full: No space left on device"), std::string::npos) << page.err;
    EXPECT_NE(page.out.find("1 files checked: 1 passed, 0 failed"), std::string::npos) << page.out;
}

TEST(InspectCli, CheckReadsFileNamesFromStandardInput)
{
    otptest::TempDir dir;
    // The second name ends in CR LF and an empty line follows it. The CR must not become part of
    // the name, and the empty line must not count as a file: the summary below speaks of two.
    const std::string list = dir.Write("list", kSample + "\n" + std::string(OTP_SAMPLES_DIR) +
                                                   "/r274xqd_bad_checksum.bin\r\n\n");
    const ToolRun r = Inspect({"--check", "-"}, list);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // One file can break several rules. The second image is counted once as failed but once under
    // each of its three rules. Its serial equals that of the sample before it, and only the later
    // file is blamed, so the first still passes.
    EXPECT_EQ(r.out, "PASS  " + kSample + "\nFAIL  " + OTP_SAMPLES_DIR +
                         "/r274xqd_bad_checksum.bin  checksum (stored 0x79A1, computed 0x79A0) serial_unique (the "
                         "same serial as " + kSample + ") plugin_checksum (GetOTPTestResult returned -1)\n"
                         "2 files checked: 1 passed, 1 failed\n"
                         "  checksum           1\n"
                         "  serial_unique      1\n"
                         "  plugin_checksum    1\n");
    // Checked alone, the same sample has no other serial to clash with, and the exit status is 0.
    const ToolRun pass = Inspect({"--check", kSample});
    EXPECT_EQ(pass.exitCode, 0) << pass.err;
}

// MM-DD HH:MM:SS.mmm  pid  tid L C02ba0/Tag: text
const std::regex kLogLine(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ ([DIWEF]) C02ba[05]/(R274XQDSpec|SensorSpec): T:\d+ .*)");

// Splits the log so each message can be matched by itself: the "." at the end of kLogLine does not
// match a newline, so the log as a whole would never match.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Messages that end in a newline of their own leave an empty line.
    for (std::string l; std::getline(in, l);) {
        if (!l.empty()) {
            lines.push_back(l);
        }
    }
    return lines;
}

TEST(InspectCli, LogShowsThePluginMessagesInTheDeviceLayout)
{
    const ToolRun quiet = Inspect({kSample});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    // The plug-in's messages go to standard error, so an empty one shows that none were printed.
    EXPECT_TRUE(quiet.err.empty()) << "without --log the plug-in stays silent:\n" << quiet.err;

    const ToolRun loud = Inspect({"--log", kSample});
    ASSERT_EQ(loud.exitCode, 0) << loud.err;
    const std::vector<std::string> lines = Lines(loud.err);
    // Without this, an empty log would pass the loop below with nothing checked.
    ASSERT_FALSE(lines.empty());
    for (const std::string &l : lines) {
        EXPECT_TRUE(std::regex_match(l, kLogLine)) << "not a device log line: " << l;
    }
    // Printing is on before the plug-in loads: its constructor's message shows.
    EXPECT_NE(lines.front().find("R274XQDSpec<137>: R274XQDSpec"), std::string::npos) << lines.front();
    // -1 is the index of a plug-in that was given none, as no --sensor-index is passed here.
    EXPECT_NE(loud.err.find("SetOTP<164>: m_sensorIndex : -1"), std::string::npos);
    // The report itself is unchanged on standard output.
    EXPECT_EQ(loud.out.substr(0, loud.out.find("time  ")), quiet.out.substr(0, quiet.out.find("time  ")));

    // Level 1 leaves only errors once the level is set, that is after load.
    const ToolRun errorsOnly = Inspect({"--log-level", "1", kSample});
    ASSERT_EQ(errorsOnly.exitCode, 0) << errorsOnly.err;
    const std::vector<std::string> few = Lines(errorsOnly.err);
    // At least two lines are needed, because the loop starts at the second; otherwise no line
    // would be tested for its level.
    ASSERT_GE(few.size(), 2u);
    // The first line is skipped: it may be printed while the plug-in loads, before the level
    // applies.
    for (size_t i = 1; i < few.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(few[i], m, kLogLine)) << few[i];
        // Group 1 of kLogLine is the level letter, so each remaining line must be an error.
        EXPECT_EQ(m[1], "E") << few[i];
    }
    // Fewer lines than the full log shows that the level really held messages back.
    EXPECT_LT(few.size(), lines.size());
}

} // namespace
