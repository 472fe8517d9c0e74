// Loading, sharing and unloading the plug-in as a host does.
//
// Whether dlclose unloads a library is the C library's choice: glibc unloads
// one that nothing else holds, musl never unloads anything. The plug-in must
// go exactly when a plain library goes (it holds nothing that pins it), and
// a host that opens it again gets a fresh plug-in where it went and the same
// one, with everything the host set, where it stayed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "otp_image_builder.h"
#include "plugin_loader.h"
#include "test_support.h"

using r274test::CallSlot;
using r274test::OtpImageBuilder;
namespace Slot = HalCamera::SpecSlot;

namespace {

bool Loaded(const char *path)
{
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (h != nullptr) {
        dlclose(h);
    }
    return h != nullptr;
}

// Whether this platform's dlclose unloads a library that nothing else holds.
// The plain library's state says the same as RTLD_NOLOAD.
bool PlatformUnloads()
{
    void *h = dlopen(R274_PLAIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        ADD_FAILURE() << dlerror();
        return true;
    }
    *static_cast<int *>(dlsym(h, "r274_plain_state")) = 7;
    EXPECT_EQ(dlclose(h), 0);
    const bool unloaded = !Loaded(R274_PLAIN_LIBRARY_PATH);
    h = dlopen(R274_PLAIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_EQ(*static_cast<int *>(dlsym(h, "r274_plain_state")), unloaded ? 0 : 7);
    dlclose(h);
    return unloaded;
}

// The diagnostics the load and unload emit, with the dictionary record
// checked against the "_hilog_" section and the build id of the file on disk.
// Where the platform keeps libraries, the constructor ran at the first load
// of the process and the destructor does not run at the close.
TEST(PluginLifecycle, LoadAndUnloadAreLoggedWithTheirDictionaryRecords)
{
    const bool unloads = PlatformUnloads();
    const bool loadedBefore = Loaded(R274_PLUGIN_PATH);
    ASSERT_FALSE(unloads && loadedBefore);
    const std::vector<unsigned char> section = r274test::ReadElfSection(R274_PLUGIN_PATH, "_hilog_");
    const std::vector<unsigned char> buildId = r274test::ReadElfBuildId(R274_PLUGIN_PATH);
    ASSERT_FALSE(section.empty());
    ASSERT_GE(buildId.size(), 4u);
    const uint32_t buildIdWord = buildId[0] | buildId[1] << 8 | buildId[2] << 16 | static_cast<uint32_t>(buildId[3]) << 24;

    r274test::LogCapture logs;
    {
        r274test::Plugin plugin;
        std::shared_ptr<HalCamera::ISensorSpec> spec;
        plugin.GetSpec(spec);
        ASSERT_NE(spec, nullptr);
        if (!loadedBefore) {
            EXPECT_FALSE(CallSlot<bool>(spec.get(), Slot::GetOtpFlag)); // nothing stored yet
        }
        EXPECT_EQ(CallSlot<uint32_t>(spec.get(), Slot::GetOTPLength), 57432u);
        spec.reset();
        EXPECT_EQ(plugin.Close(), 0);
    }
    EXPECT_EQ(Loaded(R274_PLUGIN_PATH), !unloads);
    const auto records = logs.Records();
    ASSERT_EQ(records.size(), (loadedBefore ? 0u : 1u) + (unloads ? 1u : 0u));
    const struct {
        const char *format;
        const char *text;
    } expected[] = {
        {"T:%{public}u R274XQDSpec<137>: %{public}s", "T:0 R274XQDSpec<137>: R274XQDSpec"},
        {"T:%{public}u ~R274XQDSpec<146>: %{public}s", "T:0 ~R274XQDSpec<146>: ~R274XQDSpec"},
    };
    for (size_t i = loadedBefore ? 1 : 0; i < (unloads ? 2u : 1u); ++i) {
        const HiLogStubRecord &r = records[loadedBefore ? i - 1 : i];
        EXPECT_EQ(r.type, LOG_CORE);
        EXPECT_EQ(r.level, LOG_DEBUG);
        EXPECT_STREQ(r.tag, "R274XQDSpec");
        EXPECT_EQ(r.domain, i == 0 ? 0xD002BA0u : 0xD002BA5u);
        EXPECT_STREQ(r.text, expected[i].text);
        EXPECT_EQ(r.buildIdWord, buildIdWord);
        ASSERT_LT(r.formatOffset, section.size());
        EXPECT_STREQ(reinterpret_cast<const char *>(section.data() + r.formatOffset), expected[i].format);
    }
}

// What a host finds when it opens the plug-in again: the log threshold, its
// settings, the stored image and whether a checksum already failed are all
// new, or all as it left them.
TEST(PluginLifecycle, ReopenedPluginIsFreshExactlyWhereThePlatformUnloads)
{
    const bool unloads = PlatformUnloads();
    const bool loadedBefore = Loaded(R274_PLUGIN_PATH); // kept from an earlier test
    OtpImageBuilder failing;
    failing.ModuleId(0x4E).EepromExists(1).FixChecksum();
    failing.Checksum(static_cast<uint16_t>(failing.ValidChecksum() ^ 1));
    {
        r274test::Plugin plugin;
        auto *level = static_cast<int32_t *>(plugin.Symbol("gHalLogLevel"));
        ASSERT_NE(level, nullptr);
        *level = 3;
        std::shared_ptr<HalCamera::ISensorSpec> spec;
        plugin.GetSpec(spec);
        ASSERT_NE(spec, nullptr);
        ASSERT_EQ(CallSlot<int32_t>(spec.get(), Slot::SetOTP, static_cast<const void *>(failing.data())), 0);
        const int32_t verdict = CallSlot<int32_t>(spec.get(), Slot::GetOTPTestResult);
        if (!loadedBefore) {
            EXPECT_EQ(verdict, -1); // the first failure of a fresh object
        }
        EXPECT_NE(verdict, 0);
        CallSlot<void>(spec.get(), Slot::SetSensorIndex, 5);
        spec.reset();
        EXPECT_EQ(plugin.Close(), 0);
    }
    r274test::Plugin plugin;
    auto *level = static_cast<int32_t *>(plugin.Symbol("gHalLogLevel"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(*level, unloads ? 4 : 3);
    *level = 4;
    std::shared_ptr<HalCamera::ISensorSpec> spec;
    plugin.GetSpec(spec);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(CallSlot<int32_t>(spec.get(), Slot::GetSensorIndex), unloads ? -1 : 5);
    EXPECT_EQ(CallSlot<int32_t>(spec.get(), Slot::GetE2promStatus), unloads ? 1 : 0); // no image, or the old one
    ASSERT_EQ(CallSlot<int32_t>(spec.get(), Slot::SetOTP, static_cast<const void *>(failing.data())), 0);
    // Only the first failure an object sees is -1 and invalidates the index.
    EXPECT_EQ(CallSlot<int32_t>(spec.get(), Slot::GetOTPTestResult), unloads ? -1 : 4);
    EXPECT_EQ(CallSlot<int32_t>(spec.get(), Slot::GetSensorIndex), unloads ? -1 : 5);
    spec.reset();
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
