// The library on a small file system of its own: one that fills up (nothing stored before is lost, the
// failure is logged once, events reported while the disk is full are written once space returns, and every
// event reaches the gateway once), and one that cannot be written (the start-up fails without harm and a
// later one succeeds).
#include "integration/EndToEndFixture.hpp"

#include "support/FullDiskVfs.hpp"
#include "support/LogCapture.hpp"
#include "support/PrivateMount.hpp"
#include "support/TempDir.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zqb {
namespace {

using test::EndToEndTest;
using test::settleAll;
using test::waitUntil;

class AnalyticsEndToEndStorageFaults : public EndToEndTest {
protected:
    // Mounted before the fixture starts any thread: threads started earlier would not see the mount.
    static void SetUpTestSuite() { disk_ = std::make_unique<test::SmallFileSystem>(kBytes); }
    static void TearDownTestSuite() { disk_.reset(); }

    // Fills what is left of the file system; returns the file that takes the space.
    static std::filesystem::path fillDisk() {
        const auto ballast = disk_->path() / "ballast";
        std::ofstream out(ballast, std::ios::binary);
        const std::string chunk(4096, 'x');
        while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
        }
        return ballast;
    }

    // What the gateway accepted, shared with its handler, which may outlive the fixture's own members.
    struct Accepted {
        std::atomic<bool> accepting{true};
        std::mutex mutex;
        std::map<std::string, int> counts;
        // Under `mutex`: run before a report is accepted.
        std::function<void()> beforeAccepting;
    };
    // The gateway accepts reports while `accepting`, and counts the custom events of those it accepted.
    void countAcceptedReports() {
        gateway.setHandler(kReportPath,
                           [accepted = accepted_](const test::LoopbackGateway::Request& request) {
                               if (!accepted->accepting.load()) {
                                   return test::LoopbackGateway::Reply(500, "");
                               }
                               std::lock_guard lock(accepted->mutex);
                               if (accepted->beforeAccepting) {
                                   accepted->beforeAccepting();
                               }
                               for (const auto& event : eventsIn(request)) {
                                   if (event.value("code", "") == "ce") {
                                       ++accepted->counts[event.value("name", "")];
                                   }
                               }
                               return test::LoopbackGateway::Reply(200, "{}");
                           });
    }
    int accepted(const std::string& name) {
        std::lock_guard lock(accepted_->mutex);
        const auto found = accepted_->counts.find(name);
        return found == accepted_->counts.end() ? 0 : found->second;
    }

    const std::shared_ptr<Accepted> accepted_ = std::make_shared<Accepted>();

    static constexpr std::size_t kBytes = 4 * 1024 * 1024;
    static inline std::unique_ptr<test::SmallFileSystem> disk_;
};

TEST_F(AnalyticsEndToEndStorageFaults,
       EventsReportedWhileTheDiskIsFullAreWrittenOnceSpaceReturnsAndSentOnce) {
    if (!disk_->refusal().empty()) {
        GTEST_SKIP() << "no small file system to fill here: " << disk_->refusal();
    }
    constexpr int kCount = 400;
    // Of one length, so that no name holds another.
    const auto name = [](char batch, int index) {
        return std::string("full-") + batch + "-" + std::to_string(1000 + index);
    };
    environment.files().setApplicationSupportDirectory(disk_->path());
    replyWithConfiguration({{"countForRequest", 1000}});
    countAcceptedReports();
    start();
    test::LogCapture log(ZQBLogLevel::error);
    const auto ballast = fillDisk();

    // Sent while the disk is full: the report's deletion after the gateway's answer waits in memory too.
    for (int index = 0; index < kCount; ++index) {
        ZQBAnalytics::customEvent(name('a', index));
    }
    goToBackground();
    ASSERT_TRUE(waitUntil([&] { return accepted(name('a', kCount - 1)) > 0; }));
    settleAll();
    ZQBHost::applicationDidBecomeActive();

    // Refused by the gateway while the disk is full: they wait, packed into a report, in memory, unless the
    // pages the accepted reports freed in the file hold them.
    accepted_->accepting = false;
    for (int index = 0; index < kCount; ++index) {
        ZQBAnalytics::customEvent(name('b', index));
    }
    goToBackground();
    settleAll();
    EXPECT_LE(storedCopies(name('b', 0)), 1);

    // Space returns: the next stopping call returns once everything is in the file.
    std::filesystem::remove(ballast);
    ZQBHost::applicationDidBecomeActive();
    goToBackground();
    for (int index = 0; index < kCount; ++index) {
        ASSERT_EQ(storedCopies(name('b', index)), 1) << index;
        ASSERT_EQ(storedCopies(name('a', index)), 0) << index;
    }

    // The next launch, in the foreground, sends what waited, and nothing twice.
    Core::destroy();
    settleAll();
    accepted_->accepting = true;
    ZQBHost::applicationDidBecomeActive();
    start();
    ZQBAnalytics::sendBufferedEvents();
    ASSERT_TRUE(waitUntil([&] { return accepted(name('b', kCount - 1)) > 0; }));
    settleAll();
    for (int index = 0; index < kCount; ++index) {
        EXPECT_EQ(accepted(name('a', index)), 1) << index;
        EXPECT_EQ(accepted(name('b', index)), 1) << index;
    }
    std::string lines;
    for (const auto& text : log.texts()) {
        lines += "\n" + text;
    }
    // Said once per streak, not once per write: the pages the accepted reports freed, or a claim's commit,
    // may take a group in between, which ends a streak and lets the next one be said.
    const auto full =
        log.count("ERROR [Database Module] Error in inserting: database or disk is full (code: 13)");
    EXPECT_GE(full, 1u) << lines;
    EXPECT_LE(full, 2u) << lines;
    EXPECT_EQ(log.count("[Database Module]"), full) << lines;
}

// Writes that fail with I/O errors from some moment on, as on a failing card: the stopping calls return
// within their bound and say how many events are not in the file; once the writes pass again, in the same
// process, every event reaches the file once and the gateway once.
TEST_F(AnalyticsEndToEndStorageFaults, WritesThatFailForAWhileHoldNothingUpAndArriveOnceAfter) {
    test::FullDiskVfs disk;
    constexpr int kCount = 300;
    const auto name = [](int index) { return "eio-" + std::to_string(1000 + index); };
    replyWithConfiguration({{"countForRequest", 100000}});
    countAcceptedReports();
    start();
    goToBackground();
    ZQBHost::applicationDidBecomeActive();

    // The gateway refuses meanwhile, so that what is stored stays in the file to be looked at.
    accepted_->accepting = false;
    test::LogCapture log(ZQBLogLevel::error);
    disk.failEveryNthWrite(1, SQLITE_IOERR_WRITE);
    for (int index = 0; index < kCount; ++index) {
        ZQBAnalytics::customEvent(name(index));
    }
    const auto stopped = std::chrono::steady_clock::now();
    goToBackground();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(4));
    EXPECT_EQ(log.count("returned while the file refuses writes: 300 events are not in the file yet"), 2u);
    EXPECT_EQ(storedCopies(name(0)), 0);

    disk.failEveryNthWrite(0, 0);
    ZQBHost::applicationDidBecomeActive();
    goToBackground();
    for (int index = 0; index < kCount; ++index) {
        ASSERT_EQ(storedCopies(name(index)), 1) << index;
    }
    EXPECT_EQ(log.count("returned while the file refuses writes"), 2u);
    accepted_->accepting = true;
    ZQBHost::applicationDidBecomeActive();
    ZQBAnalytics::sendBufferedEvents();
    ASSERT_TRUE(waitUntil([&] { return accepted(name(kCount - 1)) > 0; }));
    settleAll();
    for (int index = 0; index < kCount; ++index) {
        EXPECT_EQ(accepted(name(index)), 1) << index;
    }

    // Writes fail again just as the gateway accepts a report: its deletion waits in memory, and the stopping
    // call says that the report goes again should the process end now.
    {
        std::lock_guard lock(accepted_->mutex);
        accepted_->beforeAccepting = [&disk] { disk.failEveryNthWrite(1, SQLITE_IOERR_WRITE); };
    }
    ZQBAnalytics::customEvent(name(kCount));
    ZQBAnalytics::sendBufferedEvents();
    ASSERT_TRUE(waitUntil([&] { return accepted(name(kCount)) > 0; }));
    // The gateway counts the report before its answer reaches the library: the stopping calls below come
    // once the library has taken the answer and tried the deletion, or both could pass before it.
    settleAll();
    {
        std::lock_guard lock(accepted_->mutex);
        accepted_->beforeAccepting = nullptr;
    }
    goToBackground();
    disk.failEveryNthWrite(0, 0);
    // The deletion may run after the first of the two stopping calls, which then says the other writes that
    // wait (those of the stop itself) alone; a stop may also have recorded an event that waits with them.
    std::vector<std::string> said;
    for (const auto& line : log.matching("returned while the file refuses writes")) {
        if (line.find("300 events are not in the file yet") == std::string::npos) {
            said.push_back(line);
        }
    }
    EXPECT_GE(said.size(), 1u);
    std::size_t deletions = 0;
    for (const auto& line : said) {
        if (line.find(
                "; 1 deletions of sent reports are not in the file yet either, and those reports are sent "
                "again if the process ends before they are") != std::string::npos) {
            ++deletions;
        } else {
            EXPECT_NE(line.find(" other write"), std::string::npos) << line;
        }
    }
    EXPECT_GE(deletions, 1u);
}

// A data folder the process may not write: the start-up fails with its ERROR and nothing crashes; calls are
// refused as before any start-up; the library can be destroyed and, once the folder can be written again,
// initialised anew on the data it had.
TEST_F(AnalyticsEndToEndStorageFaults, AFolderThatCannotBeWrittenFailsTheStartUpAndALaterStartUsesItAgain) {
    if (!disk_->refusal().empty()) {
        GTEST_SKIP() << "no small file system of the test's own here: " << disk_->refusal();
    }
    // A folder of its own on the shared file system: the data of the full-disk test would change what
    // the first start sends.
    const auto support = disk_->path() / "unwritable";
    std::filesystem::create_directories(support);
    environment.files().setApplicationSupportDirectory(support);
    replyWithConfiguration({{"countForRequest", 1000}});
    gateway.setReply(kReportPath, {500, ""});
    start();
    ZQBAnalytics::customEvent("store-before");
    goToBackground();
    Core::destroy();
    settleAll();
    ZQBHost::applicationDidBecomeActive();

    ASSERT_EQ(disk_->setReadOnly(true), "");
    {
        test::LogCapture log(ZQBLogLevel::error);
        ZQBAnalytics::initialize(kApplicationKey);
        ZQBAnalytics::customEvent("store-refused");
        goToBackground();
        ZQBHost::applicationDidBecomeActive();
        settleAll();
        // Why, and then that the start-up failed.
        const auto texts = log.texts();
        const auto why =
            std::find(texts.begin(), texts.end(),
                      "ERROR [Database Module] Cannot open the database " +
                          (support / SQLiteProvider::folderName / SQLiteProvider::fileName).string() +
                          ": Read-only file system");
        const auto failed =
            std::find(texts.begin(), texts.end(),
                      "ERROR In the Initialize method an error has occurred: Can't init submodules");
        EXPECT_NE(why, texts.end());
        EXPECT_EQ(std::next(why), failed);
        EXPECT_TRUE(log.contains("The SDK is not initialized yet!"));
        Core::destroy();
        settleAll();
    }
    ASSERT_EQ(disk_->setReadOnly(false), "");

    start();
    ZQBAnalytics::customEvent("store-after");
    goToBackground();
    EXPECT_EQ(storedCopies("store-before"), 1);
    EXPECT_EQ(storedCopies("store-refused"), 0);
    EXPECT_EQ(storedCopies("store-after"), 1);
}

}  // namespace
}  // namespace zqb
