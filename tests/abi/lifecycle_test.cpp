// Loading, sharing and unloading the plug-in as a host does.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin_loader.h"
#include "test_support.h"

using r274test::CallSlot;
namespace Slot = HalCamera::SpecSlot;

namespace {

// The diagnostics the load and unload emit, with the dictionary record
// checked against the "_hilog_" section and the build id of the file on disk.
TEST(PluginLifecycle, LoadAndUnloadAreLoggedWithTheirDictionaryRecords)
{
    // Both reads take the .so from disk, so the expected values come from the file itself and not
    // from the loaded library that is being checked.
    const std::vector<unsigned char> section = r274test::ReadElfSection(R274_PLUGIN_PATH, "_hilog_");
    const std::vector<unsigned char> buildId = r274test::ReadElfBuildId(R274_PLUGIN_PATH);
    ASSERT_FALSE(section.empty());
    // Fatal on purpose, because the next statement indexes the first four bytes.
    ASSERT_GE(buildId.size(), 4u);
    // The first four build id bytes are joined lowest byte first: 12 34 56 78 gives 0x78563412.
    // The last byte is widened to uint32_t before the shift, since a value of 0x80 or more moved
    // 24 places does not fit a signed int.
    const uint32_t buildIdWord = buildId[0] | buildId[1] << 8 | buildId[2] << 16 | static_cast<uint32_t>(buildId[3]) << 24;

    // Capturing has to start before the plug-in is loaded, or the constructor's record would be
    // missed.
    r274test::LogCapture logs;
    {
        r274test::Plugin plugin;
        std::shared_ptr<HalCamera::ISensorSpec> spec;
        plugin.GetSpec(spec);
        ASSERT_NE(spec, nullptr);
        EXPECT_FALSE(CallSlot<bool>(spec.get(), Slot::GetOtpFlag)); // nothing stored yet
        EXPECT_EQ(CallSlot<uint32_t>(spec.get(), Slot::GetOTPLength), 57432u);
        // Our share goes before Close, so no handle points into the library once it is unloaded.
        spec.reset();
        EXPECT_EQ(plugin.Close(), 0);
    }
    // Read after the block has ended, so the destructor's record is in the list as well.
    const auto records = logs.Records();
    // Exactly two records also means that the two slot calls in between logged nothing.
    ASSERT_EQ(records.size(), 2u);
    const struct {
        const char *format;
        const char *text;
    } expected[] = {
        {"T:%{public}u R274XQDSpec<137>: %{public}s", "T:0 R274XQDSpec<137>: R274XQDSpec"},
        {"T:%{public}u ~R274XQDSpec<146>: %{public}s", "T:0 ~R274XQDSpec<146>: ~R274XQDSpec"},
    };
    for (size_t i = 0; i < 2; ++i) {
        const HiLogStubRecord &r = records[i];
        EXPECT_EQ(r.type, LOG_CORE);
        EXPECT_EQ(r.level, LOG_DEBUG);
        EXPECT_STREQ(r.tag, "R274XQDSpec");
        // The two records carry different domains although they share one tag.
        EXPECT_EQ(r.domain, i == 0 ? 0xD002BA0u : 0xD002BA5u);
        EXPECT_STREQ(r.text, expected[i].text);
        EXPECT_EQ(r.buildIdWord, buildIdWord);
        // The offset is checked before it is used to form a pointer into the section copy. It
        // counts from the section's first byte, and the text found there runs to its NUL.
        ASSERT_LT(r.formatOffset, section.size());
        EXPECT_STREQ(reinterpret_cast<const char *>(section.data() + r.formatOffset), expected[i].format);
    }
}

TEST(PluginLifecycle, FactoriesShareTheSingletons)
{
    r274test::Plugin plugin;
    std::shared_ptr<HalCamera::ISensorSpec> a;
    std::shared_ptr<HalCamera::ISensorSpec> b;
    plugin.GetSpec(a);
    plugin.GetSpec(b);
    ASSERT_NE(a, nullptr);
    // Both handles must hold the same address: the factory hands out one object and does not build
    // one per call.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.use_count(), 3); // the library's share and ours

    // A handle that already shares the singleton: one share added, one released.
    plugin.GetSpec(a);
    // The handle's old share and its new one belong to the same object, so the count stays at 3:
    // the library, a and b.
    EXPECT_EQ(a.use_count(), 3);

    std::shared_ptr<HalCamera::IImagingParam> p;
    std::shared_ptr<HalCamera::IImagingParam> q;
    plugin.GetParam(p);
    plugin.GetParam(q);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p.get(), q.get());
    EXPECT_EQ(p.use_count(), 3);

    // After the host released everything, the singletons are still there.
    a.reset();
    b.reset();
    p.reset();
    q.reset();
    plugin.GetSpec(a);
    plugin.GetParam(p);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(p, nullptr);
    // Two shares are left, the library's and the one just fetched. A library that kept no share of
    // its own would show 1 here.
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(p.use_count(), 2);
}

TEST(PluginLifecycle, FactoryReleasesTheCallersPreviousObject)
{
    r274test::Plugin plugin;
    bool destroyed = false;
    // A shared_ptr built from a null pointer and a deleter still owns a control block and runs the
    // deleter when its last share goes. That lets the test see the release without a real object
    // behind the interface.
    std::shared_ptr<HalCamera::ISensorSpec> held(static_cast<HalCamera::ISensorSpec *>(nullptr),
                                                 [&destroyed](HalCamera::ISensorSpec *) { destroyed = true; });
    plugin.GetSpec(held);
    // held was the sole owner, so the deleter must have run by the time the factory returns.
    EXPECT_TRUE(destroyed);
    EXPECT_NE(held, nullptr);

    bool paramDestroyed = false;
    std::shared_ptr<HalCamera::IImagingParam> heldParam(
        static_cast<HalCamera::IImagingParam *>(nullptr),
        [&paramDestroyed](HalCamera::IImagingParam *) { paramDestroyed = true; });
    plugin.GetParam(heldParam);
    EXPECT_TRUE(paramDestroyed);
    EXPECT_NE(heldParam, nullptr);
}

} // namespace
