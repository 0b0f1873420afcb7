// A host that runs under a limit of its address space: the library's threads take small stacks of their own,
// so that starting it leaves room for its work. Checked in a process of its own, whose limit binds nothing
// else; under the sanitizers, whose shadow memory needs terabytes of address space, there is nothing to
// check.
//
// glibc reserves 64 MiB of address space for every malloc arena a new thread opens. Such a reservation rarely
// fits (it must also fall on a 64 MiB boundary), but when it does it takes the whole room at once and the
// start-up waits for memory that never comes back (one run in about a hundred). A host that caps its address
// space keeps its allocator to one arena for that reason, and so does this one: what is measured is then the
// library's own use.
#include "EndToEndFixture.hpp"

#include "support/ChildProcess.hpp"
#include "support/ProcessMemory.hpp"

#include <malloc.h>
#include <sys/resource.h>

#if defined(ZQB_ADDRESS_CHECKED) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZQB_ADDRESS_SPACE_IS_THE_SANITIZERS 1
#endif

namespace zqb::test {
namespace {

// What the library may take on top of the test's own process.
constexpr rlim_t kRoom = 64 * 1024 * 1024;
constexpr int kEvents = 200;

class SmallAddressSpace : public EndToEndTest {};

TEST_F(SmallAddressSpace, DISABLED_TheLibraryStartsSendsAndAnswers) {
    replyWithConfiguration({{"countForRequest", 50}});
    ASSERT_EQ(mallopt(M_ARENA_MAX, 1), 1);
    const auto used = static_cast<rlim_t>(statusBytes("VmSize:"));
    ASSERT_GT(used, 0u);
    const rlimit limit{used + kRoom, used + kRoom};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);

    start();
    for (int index = 0; index < kEvents; ++index) {
        ZQBAnalytics::customEvent("small_space_" + std::to_string(index));
    }
    ZQBAnalytics::sendBufferedEvents();
    EXPECT_TRUE(waitForCustomEvent("small_space_" + std::to_string(kEvents - 1)));
    EXPECT_EQ(sentEvents("ce").size(), static_cast<std::size_t>(kEvents));
    std::atomic<int> answers{0};
    ZQBAnalytics::getDeviceId([&answers](const std::string&) { ++answers; });
    settleAll();
    EXPECT_EQ(answers.load(), 1);
}

TEST(SmallAddressSpaceChild, TheLibraryWorksWithin64MiBOfAddressSpace) {
#if defined(ZQB_ADDRESS_SPACE_IS_THE_SANITIZERS)
    GTEST_SKIP() << "the sanitizers' shadow memory takes the address space";
#endif
    const pid_t child =
        spawnSelf({"zqb_integration", "--gtest_also_run_disabled_tests",
                   "--gtest_filter=SmallAddressSpace.DISABLED_TheLibraryStartsSendsAndAnswers"});
    EXPECT_TRUE(waitForSuccess(child)) << "the child failed";
}

}  // namespace
}  // namespace zqb::test
