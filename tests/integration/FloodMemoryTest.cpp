// A flood's memory goes back. Host threads that call faster than the library stores fill the income queue to
// its bound; once the flood is stored, what it took must have gone back to the system, not stay in the heaps
// of the host's threads (where the texts and parameters of the waiting calls were allocated and freed by
// the library's thread) nor in the library thread's own. Checked in a process of its own, whose memory is
// the library's and the flood's alone; under the sanitizers the allocator is theirs, and under an emulator
// the memory is the emulator's too: there is nothing to check.
#include <ZQBAnalytics/ZQBAnalytics.hpp>
#include <ZQBAnalytics/ZQBHost.hpp>

#include "core/Core.hpp"
#include "foundation/QueueManager.hpp"
#include "support/ChildProcess.hpp"
#include "support/ProcessMemory.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/Wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZQB_HEAP_IS_THE_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ZQB_HEAP_IS_THE_SANITIZERS 1
#endif
#endif

namespace zqb::test {
namespace {

constexpr int kThreads = 4;
// The flood lasts until the queue, full, has refused this many calls more.
constexpr uint64_t kRefusals = 3'000'000;
// What the process may keep once the flood is stored: the pools' reserves, the caches of the database.
constexpr double kKept = 8.0 * 1024 * 1024;

TEST(FloodMemory, DISABLED_AFourThreadFloodGivesItsMemoryBack) {
    ScopedEnvironment environment;
    // Nothing listens there: every report stays stored, and the sending run keeps failing.
    ZQBAnalytics::setTestProxyUrl("http://127.0.0.1:9");
    ZQBAnalytics::initialize("flood-memory-key");
    std::promise<void> started;
    ZQBAnalytics::getDeviceId([&started](const std::string&) { started.set_value(); });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ZQBAnalytics::customEvent("before_the_flood");
    ZQBHost::applicationWillResignActive();
    ZQBHost::applicationDidBecomeActive();
    const double before = anonymousBytes();

    // Names and parameters longer than a call holds in itself.
    const QueueBound& bound = *QueueManager::incomeQueue().bound();
    const uint64_t floodEnds = bound.refusedCount() + kRefusals;
    std::vector<std::thread> callers;
    for (int thread = 0; thread < kThreads; ++thread) {
        callers.emplace_back([&bound, floodEnds] {
            ZQBCustomEventParameters parameters;
            parameters.add("opponent", "a player from another guild");
            parameters.add("weapon", "the long bow of the north");
            parameters.add("score", 1234.5);
            parameters.add("map", "the valley of ten thousand lakes");
            while (bound.refusedCount() < floodEnds) {
                ZQBAnalytics::customEvent("match_finished_with_bonus_round", parameters);
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    const double flooded = anonymousBytes();
    ZQBHost::applicationWillResignActive();

    const bool givenBack =
        waitUntil([&] { return anonymousBytes() <= before + kKept; }, std::chrono::seconds(20));
    EXPECT_TRUE(givenBack) << "anonymous memory " << anonymousBytes() / 1048576 << " MiB, "
                           << before / 1048576 << " MiB before the flood and " << flooded / 1048576
                           << " MiB at its end";
    Core::destroy();
    ZQBAnalytics::setTestProxyUrl("");
}

TEST(FloodMemoryChild, AFourThreadFloodGivesItsMemoryBack) {
#if defined(ZQB_HEAP_IS_THE_SANITIZERS)
    GTEST_SKIP() << "the general allocator is the sanitizer's";
#endif
    if (underEmulator()) {
        GTEST_SKIP() << "the emulator's translated code grows the process's memory with what runs";
    }
    const pid_t child = spawnSelf({"zqb_integration", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=FloodMemory.DISABLED_AFourThreadFloodGivesItsMemoryBack"});
    EXPECT_TRUE(waitForSuccess(child)) << "the child failed";
}

}  // namespace
}  // namespace zqb::test
