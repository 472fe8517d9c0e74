// The shared-gyro operations of the unmodified plug-in on their real sysfs
// paths. Runs inside the private mount namespace of run_in_namespace.sh,
// where /sys/devices/platform is an empty tmpfs; the test makes the platform
// device's directory and files itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "plugin_loader.h"
#include "test_support.h"

using r274test::CallSlot;
namespace Slot = HalCamera::SpecSlot;

namespace {

constexpr char kDevice[] = "/sys/devices/platform/kestor_sensor";
constexpr char kGyroInfo[] = "/sys/devices/platform/kestor_sensor/gyro_info";
constexpr char kOisCtrl[] = "/sys/devices/platform/kestor_sensor/ois_ctrl";
constexpr long kTmpfsMagic = 0x01021994;

// The temporary stream is flushed and closed at the end of the statement, so the content is on
// file before the plug-in is called.
void WriteFile(const char *path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool Exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// A missing file and an empty one both give an empty string; use Exists to tell them apart.
std::string ReadFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void RemoveAll()
{
    (void)unlink(kGyroInfo);
    // UnwritableControlFile puts a directory here, which unlink refuses, so rmdir is tried next.
    // When nothing exists both calls fail, and that is ignored.
    if (unlink(kOisCtrl) != 0) {
        (void)rmdir(kOisCtrl);
    }
}

class SharedGyro : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        plugin_ = new r274test::Plugin();
        plugin_->GetSpec(*spec_);
    }
    static void TearDownTestSuite()
    {
        // The spec was obtained through plugin_, so it is released before the plug-in object goes.
        spec_->reset();
        delete plugin_;
        plugin_ = nullptr;
    }
    void SetUp() override
    {
        // Never touch the machine's own sysfs: only the namespace's tmpfs.
        struct statfs fs;
        if (statfs("/sys/devices/platform", &fs) != 0 || fs.f_type != kTmpfsMagic) {
            GTEST_SKIP() << "/sys/devices/platform is not the private tmpfs; run through run_in_namespace.sh";
        }
        // RemoveAll leaves the device directory in place, so from the second test on it already
        // exists and EEXIST is fine.
        ASSERT_TRUE(mkdir(kDevice, 0755) == 0 || errno == EEXIST);
        RemoveAll();
    }
    void TearDown() override { RemoveAll(); }

    static int32_t Vendor() { return CallSlot<int32_t>(Spec(), Slot::GetSharedGyroVendor); }
    static int32_t SetMode(uint8_t mode) { return CallSlot<int32_t>(Spec(), Slot::SetSharedGyroMode, mode); }
    static const void *Spec() { return spec_->get(); }

    static r274test::Plugin *plugin_;
    static std::shared_ptr<HalCamera::ISensorSpec> *spec_;
};
r274test::Plugin *SharedGyro::plugin_ = nullptr;
// Allocated during static initialisation, because SetUpTestSuite dereferences it to receive the
// spec.
std::shared_ptr<HalCamera::ISensorSpec> *SharedGyro::spec_ = new std::shared_ptr<HalCamera::ISensorSpec>();

TEST_F(SharedGyro, VendorFromTheFirstWord)
{
    // Leading blanks, tabs and newlines are skipped and the word ends at the next one. The word
    // must then match exactly, case included: one character less or more gives 15. Content without
    // a word is reported as an empty pair of parentheses.
    const struct {
        std::string content;
        int32_t vendor;
        const char *text;
    } cases[] = {
        {"kestor,gyro_s002_006\n", 11, "GetSharedGyroVendor<521>: GetSharedGyroVendor: gyro vendor 11"},
        {"kestor,gyro_s008_003", 12, "GetSharedGyroVendor<521>: GetSharedGyroVendor: gyro vendor 12"},
        {" \n\t kestor,gyro_s008_003 trailing words\n", 12, "gyro vendor 12"},
        {"kestor,gyro_s008_003\tkestor,gyro_s002_006", 12, "gyro vendor 12"},
        {"KESTOR,gyro_s002_006\n", 15,
         "GetSharedGyroVendor<524>: GetSharedGyroVendor: unsupport gyro vendor (KESTOR,gyro_s002_006)"},
        {"kestor,gyro_s002_00\n", 15, "unsupport gyro vendor (kestor,gyro_s002_00)"},
        {"kestor,gyro_s002_006x", 15, "unsupport gyro vendor (kestor,gyro_s002_006x)"},
        {"", 15, "unsupport gyro vendor ()"},
        {" \n ", 15, "unsupport gyro vendor ()"},
        {std::string(5000, 'k'), 15, "unsupport gyro vendor (kkkk"},
    };
    for (const auto &c : cases) {
        WriteFile(kGyroInfo, c.content);
        // A new capture for each case, so the count of one covers only the call below.
        r274test::LogCapture logs;
        EXPECT_EQ(Vendor(), c.vendor) << c.content;
        EXPECT_EQ(logs.CountContaining(c.text), 1u) << c.content;
    }
    // A word longer than any fixed buffer arrives whole.
    WriteFile(kGyroInfo, std::string(400, 'w') + "\n");
    r274test::LogCapture logs;
    EXPECT_EQ(Vendor(), 15);
    // The closing parenthesis matters: a word cut short would not be followed by it after exactly
    // 400 characters.
    EXPECT_EQ(logs.CountContaining("(" + std::string(400, 'w') + ")"), 1u);
}

TEST_F(SharedGyro, MissingVendorFile)
{
    r274test::LogCapture logs;
    EXPECT_EQ(Vendor(), 15);
    const std::string expected = std::string("GetSharedGyroVendor<529>: GetSharedGyroVendor: read Gyro Vendor fail(") +
                                 std::strerror(ENOENT) + ")";
    EXPECT_EQ(logs.CountContaining(expected), 1u);
    const auto records = logs.Records();
    // Checked before indexing, and it also shows that the failure is logged once, with no second
    // message.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LOG_ERROR);
    EXPECT_EQ(std::string(records[0].tag), "R274XQDSpec");
}

TEST_F(SharedGyro, ModeDigits)
{
    // The digit is not simply the mode less one: modes 1 to 4 write 1, 0, 2 and 3.
    const struct {
        const char *vendorWord;
        uint8_t mode;
        const char *written;
    } cases[] = {
        {"kestor,gyro_s002_006", 1, "1\n"}, {"kestor,gyro_s002_006", 2, "0\n"},
        {"kestor,gyro_s008_003", 3, "2\n"}, {"kestor,gyro_s008_003", 4, "3\n"},
    };
    for (const auto &c : cases) {
        WriteFile(kGyroInfo, c.vendorWord);
        // The old content is longer than the new, so a write without truncation would leave its
        // tail behind and fail the comparison.
        WriteFile(kOisCtrl, "previous content that is longer");
        EXPECT_EQ(SetMode(c.mode), 0) << int(c.mode);
        EXPECT_EQ(ReadFile(kOisCtrl), c.written) << int(c.mode);
    }
}

TEST_F(SharedGyro, NothingWrittenOutsideTheModesOrForOtherVendors)
{
    WriteFile(kGyroInfo, "kestor,gyro_s002_006\n");
    // 0 and 5 lie just outside the accepted modes 1 to 4, and 255 is the largest uint8_t. Such a
    // mode still returns 0, so the return value alone doesn't tell whether anything was written.
    for (uint8_t mode : {0, 5, 255}) {
        WriteFile(kOisCtrl, "untouched");
        r274test::LogCapture logs;
        EXPECT_EQ(SetMode(mode), 0) << int(mode);
        EXPECT_EQ(ReadFile(kOisCtrl), "untouched") << int(mode);
        EXPECT_EQ(logs.CountContaining("gyro vendor 11"), 1u) << int(mode); // the vendor is still read
    }
    WriteFile(kGyroInfo, "kestor,gyro_unknown\n");
    WriteFile(kOisCtrl, "untouched");
    // Mode 2 is valid, so here the unknown vendor alone prevents the write.
    EXPECT_EQ(SetMode(2), 0);
    EXPECT_EQ(ReadFile(kOisCtrl), "untouched");
}

TEST_F(SharedGyro, MissingVendorFileWritesNothing)
{
    r274test::LogCapture logs;
    EXPECT_EQ(SetMode(1), 0);
    // The control file was never made in this test, so its absence shows that it was not even
    // created empty.
    EXPECT_FALSE(Exists(kOisCtrl));
    EXPECT_EQ(logs.Texts().size(), 1u);
    EXPECT_EQ(logs.CountContaining("read Gyro Vendor fail("), 1u);
}

TEST_F(SharedGyro, UnwritableControlFile)
{
    // A supported vendor is needed to get as far as opening the control file; with any other, the
    // call would return 0 and the failure would not be seen.
    WriteFile(kGyroInfo, "kestor,gyro_s008_003\n");
    ASSERT_EQ(mkdir(kOisCtrl, 0755), 0); // root ignores permissions, not file types
    r274test::LogCapture logs;
    EXPECT_EQ(SetMode(3), -1);
    const std::string expected =
        std::string("SetSharedGyroMode<565>: SetSharedGyroMode: set Gyro mode failed(") + std::strerror(EISDIR) + ")";
    EXPECT_EQ(logs.CountContaining(expected), 1u);
}

} // namespace
