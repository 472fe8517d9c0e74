// The description language and the image it yields, byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "describe.h"
#include "forge.h"
#include "otp_image.h"

namespace {

using otptool::ForgeFromText;
using otptool::ForgeResult;

// Copies the n bytes from `at` up to but not including `at + n`. The range must lie inside the
// image, so callers check that an image was produced first.
std::vector<uint8_t> Bytes(const std::vector<uint8_t> &image, size_t at, size_t n)
{
    return std::vector<uint8_t>(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + n));
}

// The name `t` is what puts `t:LINE: ` in front of the expected messages, and the base directory
// `.` is why a relative include shows up as `./...` in them.
ForgeResult Forge(const std::string &text)
{
    return ForgeFromText(text, "t", ".");
}

// `bytes` also sets how much is compared, so a trailing 0 in a row checks that the byte after the
// written value stayed zero.
struct Placement {
    const char *line;
    size_t at;
    std::vector<uint8_t> bytes;
};

TEST(Forge, FieldsLandAtTheirOffsetsBigEndian)
{
    // Indexed fields follow two layouts. The aperture values are separate arrays: entry i has its
    // byte at 0x2B79 + i and its first code at 0x2B7D + 2 * i. The calibration points are records
    // of 8 bytes, so lens_pos moves from 0x2BC4 for point 0 to 0x2BD4 for point 2.
    // ois.module_vendor_id covers the same two bytes as module_id and vendor_id.
    const Placement cases[] = {
        {"module_info.module_id = 0x4E", 0x0003, {0x4E}},
        {"module_info.vendor_id = 255", 0x0004, {0xFF}},
        {"ois.module_vendor_id = 0x4E03", 0x0003, {0x4E, 0x03}},
        {"vcm.otp_byte_0035 = 1", 0x0035, {1}},
        {"ois.otp_byte_0038 = 2", 0x0038, {2}},
        {"vcm.otp_byte_003a = 3", 0x003A, {3}},
        {"af_calib.driver_ic_type_code = 1", 0x003B, {1}},
        {"ois.otp_byte_0044 = 4", 0x0044, {4}},
        {"ois.otp_byte_0046 = 6", 0x0046, {6}},
        {"ois.otp_word_0047 = 0x1234", 0x0047, {0x12, 0x34}},
        {"serial.va.bytes = \"VA#01\"", 0x004F, {'V', 'A', '#', '0', '1'}},
        {"sun_detect.state = 1", 0x0057, {1}},
        {"aperture.entries[0].aperture_byte = 9", 0x2B79, {9}},
        {"aperture.entries[3].aperture_byte = 9", 0x2B7C, {9}},
        {"aperture.entries[0].code_first = 0x0102", 0x2B7D, {1, 2}},
        {"aperture.entries[1].code_first = 2000", 0x2B7F, {0x07, 0xD0}},
        {"aperture.entries[2].code_second = 3250", 0x2B89, {0x0C, 0xB2}},
        {"aperture.entries[3].code_second = 65535", 0x2B8B, {0xFF, 0xFF}},
        {"af_calib.points[0].target_distance = 300", 0x2BC2, {0x01, 0x2C}},
        {"af_calib.points[0].lens_pos = -2", 0x2BC4, {0xFF, 0xFE}},
        {"af_calib.points[1].temperature = -32768", 0x2BCE, {0x80, 0x00}},
        {"af_calib.points[2].lens_pos = 400", 0x2BD4, {0x01, 0x90}},
        {"af_calib.points[3].temperature = 25", 0x2BDE, {0x00, 0x19}},
        {"ois.calib = 01 02 \\\n  03 # continued\n", 0x4B2E, {1, 2, 3, 0}},
        {"fuse_id.bytes = aabb", 0x7DFF, {0xAA, 0xBB, 0}},
        {"serial.module.bytes = \"S1\"", 0xE002, {'S', '1', 0}},
        {"eeprom.exists = true", 0xE020, {1}},
        {"eeprom.exists = 2", 0xE020, {2}},
        {"raw[0xE000] = 5a a5", 0xE000, {0x5A, 0xA5}},
    };
    // Each line is forged on its own into a fresh image, so the rows cannot influence one another.
    for (const Placement &c : cases) {
        const ForgeResult r = Forge(c.line);
        ASSERT_TRUE(r.ok()) << c.line << ": " << (r.errors.empty() ? "" : r.errors[0]);
        // Comes before the byte comparison, because Bytes would read outside an image that is too
        // short.
        ASSERT_EQ(r.image.size(), otptool::kImageSize);
        EXPECT_EQ(Bytes(r.image, c.at, c.bytes.size()), c.bytes) << c.line;
    }
}

TEST(Forge, UnspecifiedBytesAreZeroAndTheChecksumIsComputed)
{
    // All zero but the module id: the sum is 0x4E.
    const ForgeResult r = Forge("module_info.module_id = 0x4E\n");
    ASSERT_TRUE(r.ok());
    size_t nonZero = 0;
    // Counting over the whole image shows that nothing else was written, which a look at single
    // offsets could not.
    for (uint8_t b : r.image) {
        nonZero += b != 0;
    }
    EXPECT_EQ(nonZero, 2u); // the module id and the low checksum byte
    EXPECT_EQ(Bytes(r.image, otptool::kChecksumAt, 2), (std::vector<uint8_t>{0x00, 0x4E}));
}

TEST(Forge, ChecksumIsModulo65535NotModulo65536)
{
    // 32,253 bytes of 0xFF with the module id 0x4E sum to 8,224,338:
    // 0x7ECF modulo 65535, 0x7E52 modulo 65536.
    std::string text = "raw[0] = ";
    // kChecksumLast is the last covered offset itself, hence `<=`: the loop writes 32,253 pairs,
    // one for each byte from 0 to 32,252.
    for (size_t i = 0; i <= otptool::kChecksumLast; ++i) {
        text += "ff";
    }
    // Has to follow the raw line, which would otherwise overwrite the module id with 0xFF.
    text += "\nmodule_info.module_id = 0x4E\n";
    const ForgeResult r = Forge(text);
    ASSERT_TRUE(r.ok()) << r.errors[0];
    EXPECT_EQ(otptool::StoredChecksum(r.image.data()), 0x7ECF);
    // Bytes past the covered range do not count.
    EXPECT_EQ(r.image[0x7DFF], 0);
}

TEST(Forge, ChecksumCanBeGivenOrBroken)
{
    // The sum of this image would be 0x004E, so reading back 0x1234 proves that a given number is
    // not replaced at the end.
    const ForgeResult given = Forge("module_info.module_id = 0x4E\nchecksum.stored = 0x1234\n");
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(otptool::StoredChecksum(given.image.data()), 0x1234);

    const ForgeResult broken = Forge("module_info.module_id = 0x4E\nchecksum.stored = broken\n");
    ASSERT_TRUE(broken.ok());
    // Compared with a fresh computation and not with a fixed number, since all that matters for
    // `broken` is that the two differ.
    EXPECT_NE(otptool::StoredChecksum(broken.image.data()), otptool::ComputeChecksum(broken.image.data()));

    // Last word wins: back to the computed value.
    const ForgeResult again = Forge("checksum.stored = broken\nchecksum.stored = computed\nsun_detect.state = 7\n");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(otptool::StoredChecksum(again.image.data()), 7);
}

TEST(Forge, LaterLinesWinAndBlocksZeroTheirUnwrittenTail)
{
    // module_info.bytes writes 0x44 at offset 3, which the module_id line then replaces with 0x4E
    // while its neighbours keep their values. The second serial line shows the other rule: one
    // byte is given and the remaining four return to zero.
    const ForgeResult r = Forge("module_info.bytes = 11 22 33 44 55 66\n"
                                "module_info.module_id = 0x4E\n"
                                "serial.va.bytes = 01 02 03 04 05\n"
                                "serial.va.bytes = 09\n");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Bytes(r.image, 0, 7), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x4E, 0x55, 0x66, 0}));
    EXPECT_EQ(Bytes(r.image, 0x004F, 5), (std::vector<uint8_t>{9, 0, 0, 0, 0}));
}

TEST(Forge, IncludeReadsRelativeToTheIncludingFile)
{
    // A writable array, because mkdtemp replaces the X characters in place with the name it has
    // chosen.
    char tmpl[] = "/tmp/otp-forge-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(dir + "/base.otp.txt") << "sun_detect.state = 1\nmodule_info.vendor_id = 3\n";
    std::ofstream(dir + "/top.otp.txt") << "include = \"base.otp.txt\"\nsun_detect.state = 2\n";
    const ForgeResult r = otptool::ForgeFromFile(dir + "/top.otp.txt");
    // Cleaned up before the first check on the result, so a failing ASSERT leaves nothing in /tmp.
    // The directory goes last, since it can be removed only when empty.
    std::remove((dir + "/base.otp.txt").c_str());
    std::remove((dir + "/top.otp.txt").c_str());
    std::remove(dir.c_str());
    ASSERT_TRUE(r.ok()) << r.errors[0];
    // The including file sets the state after the include, so its 2 replaces the 1 from
    // base.otp.txt. The vendor id, set in base.otp.txt alone, comes through unchanged.
    EXPECT_EQ(r.image[0x0057], 2);
    EXPECT_EQ(r.image[0x0004], 3);
}

// One faulty description and the complete message it must give, compared for equality and not as a
// part of the text.
struct Bad {
    const char *text;
    const char *error; // expected message, with "t:LINE: " in front
};

TEST(Forge, MistakesAreReportedWithTheirLine)
{
    const Bad cases[] = {
        {"module_info.module_id = 256", "t:1: 256 is out of range for u8 (0..255)"},
        {"module_info.vendor_id = -1", "t:1: -1 is out of range for u8 (0..255)"},
        {"af_calib.points[0].lens_pos = 32768", "t:1: 32768 is out of range for s16 big-endian (-32768..32767)"},
        {"aperture.entries[1].code_first = 65536", "t:1: 65536 is out of range for u16 big-endian (0..65535)"},
        {"# c\n\nmodule_info.vendor_id = 4x", "t:3: '4x' is not a number (decimal, or hex with 0x)"},
        {"eeprom.exists = maybe", "t:1: 'maybe' is not a number (decimal, or hex with 0x), true or false"},
        {"checksum.stored = nope", "t:1: 'nope' is not a number (decimal, or hex with 0x), computed or broken"},
        {"af_calib.points[4].lens_pos = 1", "t:1: unknown key 'af_calib.points[4].lens_pos' (otp-forge --keys lists them)"},
        {"module.id = 1", "t:1: unknown key 'module.id' (otp-forge --keys lists them)"},
        {"serial.va.bytes = 01 02 03 04 05 06", "t:1: 6 bytes given, the field holds 5"},
        {"serial.va.bytes = 0g", "t:1: expected hex byte pairs (like 4e 03) or a \"quoted text\", found '0g'"},
        {"serial.va.bytes = 012", "t:1: expected hex byte pairs (like 4e 03) or a \"quoted text\", found '2'"},
        {"serial.va.bytes = \"abc", "t:1: text value lacks its closing quote"},
        {"sun_detect.state", "t:1: expected `key = value`"},
        {"= 1", "t:1: missing key before '='"},
        {"\n sun_detect.state = ", "t:2: no value for sun_detect.state"},
        {"raw[0xE057] = 00 00", "t:1: raw bytes at 0xE057 run past the end of the image (57432 bytes)"},
        {"raw[x] = 00", "t:1: raw offset 'x' is not a number"},
        {"include = \"no-such.otp.txt\"", "t:1: cannot read include ./no-such.otp.txt: No such file or directory"},
        {"include = no-quotes.txt", "t:1: include takes a \"quoted path\""},
    };
    for (const Bad &c : cases) {
        const ForgeResult r = Forge(c.text);
        // Exactly one message is expected, so a mistake must not cause further ones. The ASSERT
        // also protects the access to errors[0].
        ASSERT_EQ(r.errors.size(), 1u) << c.text;
        EXPECT_EQ(r.errors[0], c.error);
        EXPECT_TRUE(r.image.empty()) << "no image from a faulty description";
    }
}

TEST(Forge, EveryMistakeIsReportedNotJustTheFirst)
{
    const ForgeResult r = Forge("a = 1\nsun_detect.state = 1\nb = 2\n");
    // The valid line between the two mistakes adds no message, and the messages keep the order of
    // the lines.
    ASSERT_EQ(r.errors.size(), 2u);
    // rfind with position 0 can match only at the start of the string, so this tests for a prefix.
    EXPECT_EQ(r.errors[0].rfind("t:1:", 0), 0u);
    EXPECT_EQ(r.errors[1].rfind("t:3:", 0), 0u);
}

TEST(Forge, ReadingStopsAfterTwentyMistakes)
{
    std::string text;
    // Thirty mistakes, ten more than the limit, so that stopping at the limit can be told apart
    // from reaching the end.
    for (int i = 0; i < 30; ++i) {
        text += "no.such.key = 1\n";
    }
    const ForgeResult r = Forge(text);
    EXPECT_EQ(r.errors.size(), otptool::kMaxErrors);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.errors.back().rfind("t:20:", 0), 0u) << r.errors.back();
    EXPECT_FALSE(Forge("a = 1\n").stopped);
}

TEST(Forge, AByteOrderMarkStartsADescription)
{
    // The hex escape \xBF ends at the `s`, which is not a hex digit, so the key begins right after
    // the three bytes of the mark.
    const ForgeResult r = Forge("\xEF\xBB\xBFsun_detect.state = 3\n");
    ASSERT_TRUE(r.ok()) << r.errors[0];
    EXPECT_EQ(r.image[0x0057], 3);
    // Anywhere else the same bytes are a mistake.
    EXPECT_FALSE(Forge("sun_detect.state = 3\n\xEF\xBB\xBFsun_detect.state = 4\n").ok());
}

TEST(Forge, DirectoriesAreRefusedByName)
{
    char tmpl[] = "/tmp/otp-forge-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The include `.` is relative, so it is joined to the directory of top.otp.txt and names that
    // directory itself, as `/.` at the end of the expected path.
    std::ofstream(dir + "/top.otp.txt") << "include = \".\"\n";
    const ForgeResult asInclude = otptool::ForgeFromFile(dir + "/top.otp.txt");
    // The same refusal by the other route: here the directory is given as the description, so the
    // message has no line number.
    const ForgeResult asDescription = otptool::ForgeFromFile(dir);
    std::remove((dir + "/top.otp.txt").c_str());
    std::remove(dir.c_str());
    ASSERT_EQ(asInclude.errors.size(), 1u);
    EXPECT_EQ(asInclude.errors[0], dir + "/top.otp.txt:1: cannot read include " + dir + "/.: is a directory");
    ASSERT_EQ(asDescription.errors.size(), 1u);
    EXPECT_EQ(asDescription.errors[0], dir + ": cannot read: is a directory");
}

// describe -> forge gives the same bytes back, for images that use every
// kind of field, bytes no name covers, and a checksum that does not match.
TEST(Describe, ForgingTheDescriptionGivesTheSameBytes)
{
    std::vector<uint8_t> noisy(otptool::kImageSize);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps at 32 bits by definition.
    uint32_t x = 12345;
    for (uint8_t &b : noisy) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of this kind of generator repeat after short
        // periods.
        b = static_cast<uint8_t>(x >> 24);
    }
    // These texts hold characters that have a meaning in the language: a backslash, a `#` and an
    // `=`. They must survive being written out and read again.
    std::vector<uint8_t> quoted = Forge("serial.module.bytes = \"A \\ # B\"\nfuse_id.bytes = \"x=y\"\n").image;
    std::vector<uint8_t> sparse(otptool::kImageSize, 0);
    sparse[0x0100] = 1;
    sparse[0x0100 + 17] = 2; // a gap longer than a raw run carries
    sparse[otptool::kImageSize - 1] = 0xFF;
    // A sum modulo 65535 is at most 0xFFFE, so 0xFFFF can never match and the description has to
    // state it as a number.
    otptool::StoreChecksum(sparse.data(), 0xFFFF);
    const std::vector<uint8_t> zero(otptool::kImageSize, 0);
    // The flag value 7 is neither true nor false, so it comes back only if it is described as a
    // number.
    const std::vector<uint8_t> images[] = {noisy, quoted, sparse, zero, Forge("eeprom.exists = 7").image};
    for (const std::vector<uint8_t> &image : images) {
        ASSERT_EQ(image.size(), otptool::kImageSize);
        const std::string text = otptool::Describe(image, "t.bin");
        // The text goes through the same parser as a description written by hand, so anything
        // Describe writes that the parser refuses shows up as an error here.
        const ForgeResult back = Forge(text);
        ASSERT_TRUE(back.ok()) << back.errors[0] << "\n" << text.substr(0, 2000);
        EXPECT_TRUE(back.image == image) << text.substr(0, 2000);
    }
    // Names come first; bytes without one only as raw lines.
    const std::string text = otptool::Describe(sparse, "t.bin");
    EXPECT_NE(text.find("checksum.stored = 0xFFFF\n"), std::string::npos) << text;
    // The two bytes are 17 apart, at 0x0100 and 0x0111, and must appear as two raw lines instead
    // of one line that spells out the zeros between them.
    EXPECT_NE(text.find("raw[0x0100] = 01\nraw[0x0111] = 02\n"), std::string::npos) << text;
    EXPECT_NE(text.find("eeprom.exists = false\n"), std::string::npos) << text;
    // The counterpart to the 0xFFFF case: when the stored checksum matches the content, the word
    // is written instead of the number.
    EXPECT_NE(otptool::Describe(Forge("sun_detect.state = 1").image, "t").find("checksum.stored = computed\n"),
              std::string::npos);
}

TEST(FromEeprom, TheReadLandsInTheHostBuffer)
{
    std::vector<uint8_t> raw(otptool::kDesignSize + otptool::kFuseIdSize, 0x5A);
    for (size_t i = 0; i < otptool::kFuseIdSize; ++i) {
        // The values change with the position, so a copy that is shifted by a few bytes would not
        // pass as it could with a constant fill.
        raw[otptool::kEepromFuseIdAt + i] = static_cast<uint8_t>('A' + i % 26);
    }
    std::vector<uint8_t> image;
    std::string why;
    ASSERT_TRUE(otptool::ImageFromEeprom(raw, image, why)) << why;
    ASSERT_EQ(image.size(), otptool::kImageSize);
    // std::equal with three iterators reads as many bytes from the image as `raw` holds, so the
    // size check above has to come first.
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image.begin()));
    EXPECT_EQ(image[otptool::kEepromExistsAt], 1);
    // The fuse id ends up in two places: where the EEPROM content has it, and again in the host's
    // own field at kSerialAt.
    EXPECT_EQ(Bytes(image, otptool::kSerialAt, otptool::kFuseIdSize),
              Bytes(raw, otptool::kEepromFuseIdAt, otptool::kFuseIdSize));
    EXPECT_EQ(image[raw.size()], 0);
    EXPECT_EQ(image[otptool::kImageSize - 1], 0);

    // Exactly the checksummed part: no fuse id to copy.
    raw.resize(otptool::kDesignSize);
    ASSERT_TRUE(otptool::ImageFromEeprom(raw, image, why)) << why;
    // `image` still holds the fuse id from the first call, so zeros here show that the output is
    // built anew and not patched.
    EXPECT_EQ(Bytes(image, otptool::kSerialAt, otptool::kFuseIdSize), std::vector<uint8_t>(otptool::kFuseIdSize, 0));
    EXPECT_EQ(image[otptool::kEepromExistsAt], 1);

    // Sizes just outside both limits, plus an empty read. The accepted sizes run from kDesignSize
    // to kEepromSize, both included.
    const struct {
        size_t size;
        const char *why;
    } bad[] = {
        {otptool::kDesignSize - 1, "32254 bytes; an EEPROM read holds at least the 32255 bytes up to and including the checksum"},
        {otptool::kEepromSize + 1, "57345 bytes; the host's buffer has room for 57344 bytes of EEPROM content"},
        {0, "0 bytes; an EEPROM read holds at least the 32255 bytes up to and including the checksum"},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(otptool::ImageFromEeprom(std::vector<uint8_t>(b.size, 1), image, why));
        EXPECT_EQ(why, b.why);
    }
    // The largest accepted size, one byte less than the refused 57345.
    EXPECT_TRUE(otptool::ImageFromEeprom(std::vector<uint8_t>(otptool::kEepromSize, 1), image, why)) << why;
}

// The README documents the language; it must name every key there is.
TEST(Forge, ReadmeListsEveryKey)
{
    std::ifstream in(std::string(OTP_SOURCE_DIR) + "/tools/otp-forge/README.md");
    ASSERT_TRUE(in.good());
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function instead of a string.
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const otptool::Field &f : otptool::Fields()) {
        std::string shown = f.key;
        // Indexed keys are documented once, with the index as i.
        for (const char *digit : {"[0]", "[1]", "[2]", "[3]"}) {
            const size_t at = shown.find(digit);
            if (at != std::string::npos) {
                // Both texts are three characters long. `aperture.entries[3].code_first` becomes
                // `aperture.entries[i].code_first`, so all four entries look for the same text.
                shown.replace(at, 3, "[i]");
            }
        }
        // The backquotes are part of the search, so a key that is merely the beginning of a longer
        // one in the README does not count as documented.
        EXPECT_NE(readme.find("`" + shown + "`"), std::string::npos) << f.key;
    }
}

} // namespace
