// Cross-DSO control-flow integrity as a host built by the platform sees the
// plug-in: a call through an operation table is checked against the
// plug-in's own record of its tables before it is made. Built only by the
// cfi preset, where both sides are compiled with the checks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "plugin_loader.h"

namespace {

// Takes the object as an address the way a host holding a table entry does:
// copied, not cast, so that no cast check fires first and the call's own
// check is the one that decides.
int32_t CallSetOtpOn(const void *object)
{
    HalCamera::ISensorSpec *spec;
    std::memcpy(&spec, &object, sizeof spec);
    return spec->SetOTP(nullptr);
}

TEST(CrossDsoCfi, CallsThroughTheRightInterfaceAreAnswered)
{
    r274test::Plugin plugin;
    std::shared_ptr<HalCamera::ISensorSpec> spec;
    std::shared_ptr<HalCamera::IImagingParam> param;
    plugin.GetSpec(spec);
    plugin.GetParam(param);
    ASSERT_NE(spec, nullptr);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(spec->GetOTPLength(), 57432u);
    EXPECT_FALSE(spec->GetOtpFlag());
    EXPECT_TRUE(param->HasPQSetting());
}

// The parameter object called as a specification object: slot 0 of its table
// is HasPQSetting, which would take the call and return harmlessly, so only
// the check can stop it. It traps (SIGILL) in the caller.
TEST(CrossDsoCfiDeathTest, ASlotCalledThroughTheWrongInterfaceTraps)
{
    r274test::Plugin plugin;
    std::shared_ptr<HalCamera::IImagingParam> param;
    plugin.GetParam(param);
    ASSERT_NE(param, nullptr);
    EXPECT_EXIT(CallSetOtpOn(param.get()), testing::KilledBySignal(SIGILL), "");
}

} // namespace
