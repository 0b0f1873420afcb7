// Launch after launch on a small file system that is full, or that fills again: a backlog stored before
// the disk filled reaches the gateway once, whatever the gateway refuses on the way, and what was recorded
// meanwhile arrives once too. Each launch is a start of the library after the destroy of the previous one.
#include "integration/EndToEndFixture.hpp"

#include "support/PrivateMount.hpp"
#include "support/TempDir.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zqb {
namespace {

using test::EndToEndTest;
using test::settleAll;
using test::waitUntil;

class AnalyticsEndToEndFullDisk : public EndToEndTest {
protected:
    // Mounted before the fixture starts any thread: threads started earlier would not see the mount.
    static void SetUpTestSuite() { disk_ = std::make_unique<test::SmallFileSystem>(4 * 1024 * 1024); }
    static void TearDownTestSuite() { disk_.reset(); }

    void SetUp() override {
        if (!disk_->refusal().empty()) {
            GTEST_SKIP() << "no small file system to fill here: " << disk_->refusal();
        }
        environment.files().setApplicationSupportDirectory(support());
        // Small packages, so that a backlog is many reports, each deleted on its own once accepted.
        replyWithConfiguration({{"countForRequest", 10}});
        gateway.setHandler(kReportPath, [uploads = uploads_](const test::LoopbackGateway::Request& request) {
            const int number = uploads->count.fetch_add(1);
            if (!uploads->accepting.load() ||
                (uploads->refusedEvery > 0 && number % uploads->refusedEvery == 0)) {
                return test::LoopbackGateway::Reply(500, "");
            }
            std::lock_guard lock(uploads->mutex);
            for (const auto& event : eventsIn(request)) {
                if (event.value("code", "") == "ce") {
                    ++uploads->accepted[event.value("name", "")];
                }
            }
            return test::LoopbackGateway::Reply(200, "{}");
        });
    }
    void TearDown() override {
        if (disk_->refusal().empty()) {
            Core::destroy();
            settleAll();
            std::filesystem::remove(ballast());
            std::filesystem::remove_all(support());
        }
    }

    static std::filesystem::path support() { return disk_->path() / "support"; }
    static std::filesystem::path ballast() { return disk_->path() / "ballast"; }

    // Takes what is left of the file system, to the last byte.
    static void fillDisk() {
        std::ofstream out(ballast(), std::ios::binary | std::ios::app);
        const std::string chunk(4096, 'x');
        while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
        }
        out.clear();
        while (out.put('x') && out.flush()) {
        }
    }
    // Gives `bytes` back, as a user who deletes a file or two.
    static void freeSpace(std::uintmax_t bytes) {
        const auto size = std::filesystem::file_size(ballast());
        std::filesystem::resize_file(ballast(), size > bytes ? size - bytes : 0);
    }

    // One launch: the library starts in the foreground, `record` runs, and the host asks for the buffered
    // events to go (again after each run the gateway stopped with a refusal) until `until` holds; then it
    // leaves and the library is destroyed.
    template <typename Record, typename Until>
    void launch(Record&& record, Until&& until) {
        ZQBHost::applicationDidBecomeActive();
        start();
        record();
        for (int attempt = 0; attempt < 100 && !until(); ++attempt) {
            ZQBAnalytics::sendBufferedEvents();
            settleAll();
        }
        EXPECT_TRUE(until());
        goToBackground();
        Core::destroy();
        settleAll();
    }

    // Events with names of one length, so that no name holds another.
    static std::string name(const std::string& batch, int index) {
        return batch + "-" + std::to_string(10000 + index);
    }
    static void record(const std::string& batch, int count) {
        for (int index = 0; index < count; ++index) {
            ZQBCustomEventParameters parameters;
            // Rows of a few hundred bytes, as a game's events are.
            parameters.add("detail", std::string(200, static_cast<char>('a' + index % 26)));
            ZQBAnalytics::customEvent(name(batch, index), parameters);
        }
    }
    int accepted(const std::string& name) {
        std::lock_guard lock(uploads_->mutex);
        const auto found = uploads_->accepted.find(name);
        return found == uploads_->accepted.end() ? 0 : found->second;
    }
    // Whether each event of the batch reached the gateway.
    bool allAccepted(const std::string& batch, int count) {
        for (int index = 0; index < count; ++index) {
            if (accepted(name(batch, index)) == 0) {
                return false;
            }
        }
        return true;
    }
    // The events of the batch the gateway accepted more than once.
    int repeats(const std::string& batch, int count) {
        int repeated = 0;
        for (int index = 0; index < count; ++index) {
            repeated += std::max(accepted(name(batch, index)) - 1, 0);
        }
        return repeated;
    }

    // A backlog the gateway refused, in the file as reports when the disk fills.
    void storeBacklog(int count) {
        uploads_->accepting = false;
        start();
        record("backlog", count);
        goToBackground();
        // Read while the library holds the file: a connection of the test's own that closed last would
        // take the log and its index with it, which the next opening could not make again on the full disk.
        EXPECT_EQ(storedCopies(name("backlog", count - 1)), 1);
        Core::destroy();
        settleAll();
        uploads_->accepting = true;
    }

    // What the gateway accepted, shared with its handler, which may outlive the fixture's own members.
    struct Uploads {
        std::atomic<bool> accepting{true};
        // Every upload whose number this divides is refused, when set.
        std::atomic<int> refusedEvery{0};
        std::atomic<int> count{0};
        std::mutex mutex;
        std::map<std::string, int> accepted;
    };
    const std::shared_ptr<Uploads> uploads_ = std::make_shared<Uploads>();

    static inline std::unique_ptr<test::SmallFileSystem> disk_;
};

TEST_F(AnalyticsEndToEndFullDisk, ABacklogGoesOnceWhileTheDiskStaysFullAndWhatCameMeanwhileOnceToo) {
    constexpr int kBacklog = 300;
    constexpr int kMeanwhile = 40;
    storeBacklog(kBacklog);
    fillDisk();

    // Every upload refused now and then: what it carried goes again with the next run, but each report
    // the gateway accepted leaves the file, full as it is.
    uploads_->refusedEvery = 4;
    for (int launchNumber = 0; launchNumber < 3; ++launchNumber) {
        const std::string batch = "meanwhile" + std::to_string(launchNumber);
        launch([&] { record(batch, kMeanwhile); },
               [&] { return allAccepted("backlog", kBacklog) && allAccepted(batch, kMeanwhile); });
        EXPECT_EQ(repeats("backlog", kBacklog), 0) << launchNumber;
        EXPECT_EQ(repeats(batch, kMeanwhile), 0) << launchNumber;
    }

    // Space returns: nothing of it is sent again.
    uploads_->refusedEvery = 0;
    std::filesystem::remove(ballast());
    launch([] {}, [] { return true; });
    EXPECT_EQ(repeats("backlog", kBacklog), 0);
    EXPECT_EQ(storedCopies(name("backlog", 0)), 0);
    for (int launchNumber = 0; launchNumber < 3; ++launchNumber) {
        EXPECT_EQ(repeats("meanwhile" + std::to_string(launchNumber), kMeanwhile), 0) << launchNumber;
    }
}

// Some space is given back and taken again by what the host records, at every launch: the backlog still
// goes once, and what was recorded arrives once, and is not sent again once the disk has room for good.
TEST_F(AnalyticsEndToEndFullDisk, ABacklogGoesOnceWhileTheDiskFillsAgainAndEverythingRecordedArrivesOnce) {
    constexpr int kBacklog = 300;
    constexpr int kPerLaunch = 300;
    constexpr int kLaunches = 4;
    storeBacklog(kBacklog);
    fillDisk();

    uploads_->refusedEvery = 3;
    for (int launchNumber = 0; launchNumber < kLaunches; ++launchNumber) {
        freeSpace(150 * 1024);
        const std::string batch = "launch" + std::to_string(launchNumber);
        // The first ones fill the disk again; the backlog goes meanwhile.
        launch([&] { record(batch, kPerLaunch); },
               [&] { return allAccepted("backlog", kBacklog) && allAccepted(batch, kPerLaunch); });
        EXPECT_EQ(repeats("backlog", kBacklog), 0) << launchNumber;
        EXPECT_EQ(repeats(batch, kPerLaunch), 0) << launchNumber;
    }

    uploads_->refusedEvery = 0;
    std::filesystem::remove(ballast());
    launch([] {}, [] { return true; });
    EXPECT_EQ(repeats("backlog", kBacklog), 0);
    for (int launchNumber = 0; launchNumber < kLaunches; ++launchNumber) {
        const std::string batch = "launch" + std::to_string(launchNumber);
        EXPECT_EQ(repeats(batch, kPerLaunch), 0) << batch;
        EXPECT_EQ(storedCopies(name(batch, 0)), 0) << batch;
    }
}

}  // namespace
}  // namespace zqb
