// The very first GetSensorType calls of a process, from many threads at once:
// the maker table is built once while they race for it. This program holds
// this one test only, so no earlier call has built the table already.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sensor/r274xqd_spec.h"

namespace {

TEST(SensorTypeFirstCall, ManyThreadsBuildTheTableOnce)
{
    const struct {
        const char *name;
        int8_t type;
    } names[] = {
        {"IMX766_LUXVISIONS", 12}, {"S5K_SUNNY_BYD", 10}, {"OV50H_LGX", 5}, {"X_QTECH", 8},
        {"X_M08", 11},             {"S5K_M06_SUNNY", 2},  {"x_sunny", -1},  {"", -1},
    };
    constexpr size_t kThreads = 16;
    // One object per thread: calls on one object are the host's to serialise.
    std::vector<std::unique_ptr<HalCamera::R274XQDSpec>> specs;
    for (size_t i = 0; i < kThreads; ++i) {
        specs.push_back(std::make_unique<HalCamera::R274XQDSpec>());
        specs.back()->SetSensorName(names[i % std::size(names)].name);
    }
    std::vector<int> results(kThreads, 100);
    std::atomic<size_t> ready {0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield(); // all start together
            }
            results[i] = specs[i]->GetSensorType();
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (size_t i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], names[i % std::size(names)].type) << names[i % std::size(names)].name;
    }
}

} // namespace
