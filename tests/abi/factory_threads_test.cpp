// The factories from many threads at once, each thread on its own handles,
// while other threads release theirs: the shares must balance exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plugin_loader.h"

namespace {

TEST(FactoryThreads, SharesBalanceUnderConcurrentUse)
{
    r274test::Plugin plugin;
    std::shared_ptr<HalCamera::ISensorSpec> mine;
    std::shared_ptr<HalCamera::IImagingParam> mineParam;
    plugin.GetSpec(mine);
    plugin.GetParam(mineParam);
    // One share belongs to the plug-in's own global instance, the other to the local handle.
    ASSERT_EQ(mine.use_count(), 2);
    ASSERT_EQ(mineParam.use_count(), 2);

    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> wrongObject {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&plugin, &wrongObject, &mine, &mineParam, t] {
            std::vector<std::shared_ptr<HalCamera::ISensorSpec>> specs(4);
            std::vector<std::shared_ptr<HalCamera::IImagingParam>> params(4);
            for (int i = 0; i < kRounds; ++i) {
                // The thread number shifts the starting slot: at i = 0, thread 1 fills slot 1 and
                // thread 2 slot 2. From the fifth round on, the factory can meet handles that
                // already hold a share.
                auto &s = specs[static_cast<size_t>(i + t) % specs.size()];
                auto &p = params[static_cast<size_t>(i * 3 + t) % params.size()];
                plugin.GetSpec(s);
                plugin.GetParam(p);
                if (s.get() != mine.get() || p.get() != mineParam.get()) {
                    wrongObject.fetch_add(1);
                }
                if (i % 3 == 0) {
                    // Rounds 0, 3, 6 and 9 reset slots 0, 3, 2 and 1, so each slot gets its turn;
                    // resetting an empty handle does nothing.
                    specs[static_cast<size_t>(i) % specs.size()].reset();
                    params[static_cast<size_t>(i + 1) % params.size()].reset();
                }
            }
        });
    }
    // Each thread's vectors release their shares before its lambda ends, so use_count is exact
    // only after the joins.
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(wrongObject.load(), 0);
    EXPECT_EQ(mine.use_count(), 2);
    EXPECT_EQ(mineParam.use_count(), 2);
}

} // namespace
