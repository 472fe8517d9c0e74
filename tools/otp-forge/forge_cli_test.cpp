// otp-forge as a user meets it: where an image goes (files, links, devices,
// FIFOs, standard output but never a terminal), that nothing is lost
// silently, and the round trips describe -> forge and EEPROM read -> image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "forge.h"
#include "otp_image.h"
#include "tool_runner.h"

namespace {

using otptest::Forge;
using otptest::ToolRun;

// The description and the binary belong together: the tests below expect forging the first to give
// the second byte for byte.
const std::string kSampleDescription = std::string(OTP_SOURCE_DIR) + "/samples/r274xqd_sample.otp.txt";
const std::string kSample = std::string(OTP_SAMPLES_DIR) + "/r274xqd_sample.bin";

// `ls -A` leaves out `.` and `..` but shows other dot files, so a hidden temporary file would
// appear in the result.
std::vector<std::string> Entries(const std::string &dir)
{
    const ToolRun r = otptest::RunTool("/bin/ls", {"-A", dir});
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        names.push_back(l);
    }
    return names;
}

TEST(ForgeCli, ImagesGoWhereTheyAreAsked)
{
    otptest::TempDir dir;
    const std::string image = otptest::Slurp(kSample);
    // Makes sure the reference is a complete image before anything is compared with it.
    ASSERT_EQ(image.size(), otptool::kImageSize);

    // A regular file is replaced whole and keeps its mode.
    const std::string plain = dir.Write("plain.bin", "old");
    // The mode is set explicitly so that the expected 0640 does not depend on the umask of the
    // test run.
    ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
    ToolRun r = Forge({kSampleDescription, "-o", plain});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(otptest::Slurp(plain), image);
    struct stat st {};
    ASSERT_EQ(stat(plain.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permission bits together with
    // setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A symbolic link stays a link; its target gets the image.
    dir.Write("target.bin", "old");
    // The target is a relative name, which the system resolves from the directory of the link and
    // not from the working directory.
    ASSERT_EQ(symlink("target.bin", dir.File("link.bin").c_str()), 0);
    r = Forge({kSampleDescription, "--output=" + dir.File("link.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat(dir.File("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(otptest::Slurp(dir.File("target.bin")), image);

    // A FIFO is written into, not replaced by a file.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing normally blocks until somebody opens it for reading, so the
    // reader has to run in its own thread before the tool starts.
    std::thread reader([&] { received = otptest::Slurp(fifo); });
    r = Forge({kSampleDescription, "-o", fifo});
    // Joined before any check: it makes `received` complete, and an ASSERT that left the function
    // with the thread still joinable would end the whole test program.
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(received, image);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Standard output, when it is not a terminal.
    r = Forge({kSampleDescription, "-o", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, image);

    // No temporary file is left behind by any of these.
    for (const std::string &name : Entries(dir.path())) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        // Catches temporary files that are hidden by a leading dot and do not have `.tmp` in their
        // name.
        EXPECT_NE(name[0], '.') << name;
    }
}

TEST(ForgeCli, LostOutputIsAnErrorNamingTheFile)
{
    otptest::TempDir dir;
    // Exit code 1 stands for a failure while reading or writing, 2 for a command line that cannot
    // be used. On Linux, /dev/full accepts being opened and fails each write with "No space left
    // on device", which is how a full disk is imitated here.
    const struct {
        std::vector<std::string> args;
        std::string out; // stdout redirection, "" for none
        int exitCode;
        std::string message;
    } cases[] = {
        {{kSampleDescription, "-o", "/dev/full"}, "", 1, "otp-forge: writing /dev/full: No space left on device"},
        {{kSampleDescription, "-o", "-"}, "/dev/full", 1, "otp-forge: writing standard output: No space left on device"},
        {{"--keys"}, "/dev/full", 1, "otp-forge: writing standard output: No space left on device"},
        {{"--help"}, "/dev/full", 1, "otp-forge: writing standard output: No space left on device"},
        {{"--version"}, "/dev/full", 1, "otp-forge: writing standard output: No space left on device"},
        {{"--describe", kSample}, "/dev/full", 1, "otp-forge: writing standard output: No space left on device"},
        {{kSampleDescription, "-o", dir.path()}, "", 1, "otp-forge: cannot write " + dir.path() + ": is a directory"},
        {{kSampleDescription, "-o", dir.File("no/such/dir.bin")}, "", 1,
         "otp-forge: cannot write " + dir.File("no/such/dir.bin") + ": No such file or directory"},
        {{dir.path(), "-o", dir.File("x.bin")}, "", 1, dir.path() + ": cannot read: is a directory"},
        {{"", "-o", dir.File("x.bin")}, "", 2, "otp-forge: an empty file name was given"},
        {{kSampleDescription, "-o", ""}, "", 2, "otp-forge: an empty file name was given"},
        {{kSampleDescription, "--keys=1"}, "", 2, "otp-forge: --keys takes no value"},
        {{kSampleDescription}, "", 2, "otp-forge: no output given"},
    };
    for (const auto &c : cases) {
        const ToolRun r = Forge(c.args, "", c.out);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << r.err;
        // The message is searched for within standard error, so other text around it does not fail
        // the case.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Several cases name x.bin in this directory as their output, so an empty listing shows that a
    // failing run did not create it.
    EXPECT_FALSE(Entries(dir.path()).size() > 0) << "nothing written on failure";
}

TEST(ForgeCli, MistakesStopAfterTwentyWithUnprintableBytesEscaped)
{
    otptest::TempDir dir;
    std::string garbage;
    for (int i = 0; i < 40; ++i) {
        // The bell character is not white space, so it counts as a value and the line gets as far
        // as the unknown-key message. That message repeats the key, which brings the escape
        // sequence and the two non-ASCII bytes into the output.
        garbage += "\x1b[2J\xff\xfe key" + std::to_string(i) + " = \x07\n";
    }
    const std::string desc = dir.Write("garbage.otp.txt", garbage);
    const ToolRun r = Forge({desc, "-o", dir.File("x.bin")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
    EXPECT_EQ(r.err.find('\x07'), std::string::npos);
    // The same bytes must still be readable in escaped form, so dropping them silently would fail
    // here.
    EXPECT_NE(r.err.find("\\x1b[2J\\xff\\xfe key0"), std::string::npos) << r.err;
    size_t lines = 0;
    for (char ch : r.err) {
        lines += ch == '\n';
    }
    // Twenty messages, one per line, plus the closing line that says reading stopped. The 40
    // faulty lines given are well above the limit.
    EXPECT_EQ(lines, 21u) << r.err;
    EXPECT_NE(r.err.find("otp-forge: stopped after 20 errors"), std::string::npos);
    EXPECT_NE(access(dir.File("x.bin").c_str(), F_OK), 0);
}

// The binary image is refused on a terminal: on a pseudo-terminal here.
TEST(ForgeCli, NoImageOntoATerminal)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt must both come before the slave side is opened, which the shell does
    // below through the redirection.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied into a string at once, since ptsname returns a pointer to storage that a later call
    // may overwrite.
    const std::string slave = ptsname(master);
    otptest::TempDir dir;
    // The emulator setting is left unquoted, so the shell splits it into words and an empty one
    // disappears; the paths are quoted. Standard error goes to a file, because only standard
    // output has to be the terminal.
    const std::string cmd = std::string(OTP_TOOL_EMULATOR) + " " + otptest::ShellQuote(OTP_FORGE_EXE) + " " +
                            otptest::ShellQuote(kSampleDescription) + " -o - >" + otptest::ShellQuote(slave) +
                            " 2>" + otptest::ShellQuote(dir.File("err"));
    const int status = std::system(cmd.c_str());
    // The master stays open until the command has finished; without it the slave side could not be
    // used as a terminal.
    close(master);
    // std::system returns a wait status, and WEXITSTATUS has a meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(otptest::Slurp(dir.File("err")).find("not writing a binary image to a terminal"), std::string::npos);
}

TEST(ForgeCli, DescribeThenForgeGivesTheSameBytes)
{
    otptest::TempDir dir;
    // The second sample has a checksum that does not match its content. It comes back unchanged
    // only if the description states that number instead of asking for a computed one.
    for (const char *name : {"r274xqd_sample.bin", "r274xqd_bad_checksum.bin"}) {
        const std::string image = std::string(OTP_SAMPLES_DIR) + "/" + name;
        ToolRun r = Forge({"--describe", image, "-o", dir.File("d.otp.txt")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = Forge({dir.File("d.otp.txt"), "-o", dir.File("again.bin")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(otptest::Slurp(dir.File("again.bin")), otptest::Slurp(image)) << name;
    }
    const ToolRun v = Forge({"--version"});
    EXPECT_EQ(v.out, "otp-forge 1.1.0\n");
}

// A raw read of the module's EEPROM: the checksummed part and the fuse id
// after it, as a line station reads them.
TEST(ForgeCli, FromARawEepromRead)
{
    otptest::TempDir dir;
    const std::string sample = otptest::Slurp(kSample);
    // Cut right after the fuse id, so the rest of the image, including the host fields, has to be
    // filled in by the tool.
    const std::string raw = dir.Write("raw.bin", sample.substr(0, otptool::kEepromFuseIdAt + otptool::kFuseIdSize));
    ToolRun r = Forge({"--from-eeprom", raw, "-o", dir.File("image.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The sample's host fields are exactly these: the flag and the fuse id.
    EXPECT_EQ(otptest::Slurp(dir.File("image.bin")), sample);
    // Ties the two tools together: the image built from the raw read must also pass the
    // inspector's own check.
    r = otptest::Inspect({"--check", dir.File("image.bin")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // 100 bytes end far before the checksum, so there is no complete content to build an image
    // from.
    const std::string shortRaw = dir.Write("short.bin", sample.substr(0, 100));
    r = Forge({"--from-eeprom", shortRaw, "-o", dir.File("x.bin")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(shortRaw + ": 100 bytes; an EEPROM read holds at least the 32255 bytes"), std::string::npos)
        << r.err;
}

} // namespace

namespace {

// Input beyond any meaningful size ends in a clear error, quickly, not in
// an exhausted memory; a FIFO is never waited on.
TEST(ForgeCli, InputIsBounded)
{
    otptest::TempDir dir;
    const std::string sparse = dir.File("huge.bin");
    ASSERT_EQ(truncate(dir.Write("huge.bin", "").c_str(), 10LL << 30), 0);
    const std::string fifo = dir.File("desc.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = dir.File("x.bin");
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string description; // written to in.otp.txt when not empty
        std::string message;
    } cases[] = {
        {"description from /dev/zero", {"/dev/zero", "-o", out}, "", "/dev/zero: more than 1048576 bytes; a description is at most 1048576 bytes"},
        {"a 10 GB description", {sparse, "-o", out}, "", sparse + ": 10737418240 bytes; a description is at most 1048576 bytes"},
        {"EEPROM read from /dev/zero", {"--from-eeprom", "/dev/zero", "-o", out}, "",
         "/dev/zero: more than 57344 bytes; the host's buffer has room for 57344 bytes of EEPROM content"},
        {"a 10 GB EEPROM read", {"--from-eeprom", sparse, "-o", out}, "", sparse + ": 10737418240 bytes; the host's"},
        {"describing /dev/zero", {"--describe", "/dev/zero"}, "", "/dev/zero: more than 57432 bytes; an R274XQD OTP image is exactly 57432 bytes"},
        {"include of /dev/zero", {dir.File("in.otp.txt"), "-o", out}, "include = \"/dev/zero\"\n",
         "in.otp.txt:1: cannot read include /dev/zero: is a character device, not a regular file"},
        {"include of a FIFO", {dir.File("in.otp.txt"), "-o", out}, "include = \"desc.fifo\"\n",
         "in.otp.txt:1: cannot read include " + dir.path() + "/desc.fifo: is a FIFO, not a regular file"},
        {"include of a 10 GB file", {dir.File("in.otp.txt"), "-o", out}, "include = \"huge.bin\"\n",
         "in.otp.txt:1: include " + dir.path() + "/huge.bin: 10737418240 bytes; a description is at most"},
    };
    for (const auto &c : cases) {
        if (!c.description.empty()) {
            dir.Write("in.otp.txt", c.description);
        }
        const ToolRun r = Forge(c.args, "", "", otptest::RunOptions{"", {}, 60});
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.what;
    }
}

// A few files that include each other many times multiply: the includes
// are counted in all, not only by depth.
TEST(ForgeCli, IncludesAreCountedInAll)
{
    otptest::TempDir dir;
    for (int level = 0; level < 8; ++level) {
        std::string text;
        for (int i = 0; i < 20; ++i) {
            text += level < 7 ? "include = \"l" + std::to_string(level + 1) + ".otp.txt\"\n" : "sun_detect.state = 1\n";
        }
        dir.Write("l" + std::to_string(level) + ".otp.txt", text);
    }
    const ToolRun r = Forge({dir.File("l0.otp.txt"), "-o", dir.File("x.bin")}, "", "", otptest::RunOptions{"", {}, 60});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("more than 256 includes in all"), std::string::npos) << r.err;
}

// 200,000 continued lines are one long line, joined in linear time (a
// quadratic join takes minutes here, and is killed).
TEST(ForgeCli, ManyContinuedLinesAreOneLine)
{
    otptest::TempDir dir;
    std::string text = "ois.calib = \\\n";
    for (int i = 0; i < 200000; ++i) {
        text += i < 208 ? "a5 \\\n" : "\\\n";
    }
    text += "\n";
    const ToolRun r = Forge({dir.Write("long.otp.txt", text), "-o", dir.File("x.bin")}, "", "",
                            otptest::RunOptions{"", {}, 60});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string image = otptest::Slurp(dir.File("x.bin"));
    ASSERT_EQ(image.size(), otptool::kImageSize);
    EXPECT_EQ(image.substr(0x4B2E, 208), std::string(208, '\xa5'));
}

// -o onto a file that is read would replace a description with an image.
TEST(ForgeCli, OutputOntoAnInputIsRefused)
{
    otptest::TempDir dir;
    const std::string desc = dir.Write("d.otp.txt", "include = \"base.otp.txt\"\n");
    const std::string base = dir.Write("base.otp.txt", "sun_detect.state = 1\n");
    const std::string image = dir.Write("i.bin", otptest::Slurp(kSample));
    const std::string raw = dir.Write("raw.bin", otptest::Slurp(kSample).substr(0, otptool::kDesignSize));
    ASSERT_EQ(symlink("d.otp.txt", dir.File("link.otp.txt").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{desc, "-o", desc}, desc},
        {{desc, "-o", base}, base},
        {{desc, "-o", dir.File("link.otp.txt")}, dir.File("link.otp.txt")},
        {{"--describe", image, "-o", image}, image},
        {{"--from-eeprom", raw, "-o", raw}, raw},
    };
    for (const auto &c : cases) {
        const std::string before = otptest::Slurp(c.output);
        const ToolRun r = Forge(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.output << "\n" << r.err;
        EXPECT_NE(r.err.find("-o " + c.output + " is one of the files read"), std::string::npos) << r.err;
        EXPECT_EQ(otptest::Slurp(c.output), before);
    }
}

// The lowest and highest sizes each input takes, and the first refused on
// either side.
TEST(ForgeCli, EveryInputSizeAtBothEnds)
{
    otptest::TempDir dir;
    const std::string sample = otptest::Slurp(kSample);
    const auto sized = [&](size_t n) { return dir.Write("raw" + std::to_string(n), sample.substr(0, std::min(n, sample.size())) + std::string(n > sample.size() ? n - sample.size() : 0, '\0')); };
    const struct {
        const char *what;
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {"the shortest EEPROM read", {"--from-eeprom", sized(otptool::kDesignSize), "-o", dir.File("x")}, 0},
        {"one byte shorter", {"--from-eeprom", sized(otptool::kDesignSize - 1), "-o", dir.File("x")}, 1},
        {"the longest EEPROM read", {"--from-eeprom", sized(otptool::kEepromSize), "-o", dir.File("x")}, 0},
        {"one byte longer", {"--from-eeprom", sized(otptool::kEepromSize + 1), "-o", dir.File("x")}, 1},
        {"an image to describe", {"--describe", sized(otptool::kImageSize)}, 0},
        {"one byte shorter", {"--describe", sized(otptool::kImageSize - 1)}, 1},
        {"one byte longer", {"--describe", sized(otptool::kImageSize + 1)}, 1},
        {"an empty description", {dir.Write("empty.otp.txt", ""), "-o", dir.File("x")}, 0},
        {"the longest description",
         {dir.Write("max.otp.txt", "sun_detect.state = 1\n" + std::string(otptool::kMaxDescriptionSize - 22, '#') + "\n"),
          "-o", dir.File("x")},
         0},
        {"one byte longer",
         {dir.Write("over.otp.txt", "sun_detect.state = 1\n" + std::string(otptool::kMaxDescriptionSize - 21, '#') + "\n"),
          "-o", dir.File("x")},
         1},
    };
    for (const auto &c : cases) {
        const ToolRun r = Forge(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
    }
    // 256 includes in all are read, the 257th is refused; so is a ninth level.
    std::string text;
    dir.Write("leaf.otp.txt", "sun_detect.state = 1\n");
    for (size_t i = 0; i < otptool::kMaxIncludes; ++i) {
        text += "include = \"leaf.otp.txt\"\n";
    }
    EXPECT_EQ(Forge({dir.Write("256.otp.txt", text), "-o", dir.File("x")}).exitCode, 0);
    EXPECT_EQ(Forge({dir.Write("257.otp.txt", text + "include = \"leaf.otp.txt\"\n"), "-o", dir.File("x")}).exitCode, 1);
    for (int level = 0; level < 9; ++level) {
        dir.Write("n" + std::to_string(level) + ".otp.txt", "include = \"n" + std::to_string(level + 1) + ".otp.txt\"\n");
    }
    dir.Write("n9.otp.txt", "sun_detect.state = 1\n");
    EXPECT_EQ(Forge({dir.File("n1.otp.txt"), "-o", dir.File("x")}).exitCode, 0) << "eight levels of includes";
    const ToolRun deep = Forge({dir.File("n0.otp.txt"), "-o", dir.File("x")});
    EXPECT_EQ(deep.exitCode, 1);
    EXPECT_NE(deep.err.find("includes nested deeper than 8"), std::string::npos) << deep.err;
}

} // namespace
