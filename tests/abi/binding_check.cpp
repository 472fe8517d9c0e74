// The process has loaded a library exporting its own memcpy_s and memset_s
// (they abort) before the plug-in. The plug-in must keep calling its own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include "guardex.h"
#include "plugin_loader.h"

using r274test::CallSlot;
namespace Slot = HalCamera::SpecSlot;

TEST(SymbolBinding, ForeignRoutinesComeFirstInTheProcess)
{
    // Sanity of the set-up: the global lookup finds the aborting copy first.
    void *first = dlsym(RTLD_DEFAULT, "memcpy_s");
    ASSERT_NE(first, nullptr);
    r274test::Plugin plugin;
    EXPECT_NE(first, plugin.Symbol("memcpy_s"));
}

TEST(SymbolBinding, PluginUsesItsOwnRoutines)
{
    r274test::Plugin plugin;
    std::shared_ptr<HalCamera::ISensorSpec> spec;
    plugin.GetSpec(spec);
    ASSERT_NE(spec, nullptr);
    std::vector<uint8_t> image(57432, 0x3C);
    EXPECT_EQ(CallSlot<int32_t>(spec.get(), Slot::SetOTP, static_cast<const void *>(image.data())), 0);
    EXPECT_TRUE(CallSlot<bool>(spec.get(), Slot::GetOtpFlag));
}
