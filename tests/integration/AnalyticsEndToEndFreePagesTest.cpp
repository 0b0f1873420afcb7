// The disk a backlog took goes back once it has been sent: a launch on 400,000 stored events sends them all
// and leaves a database file of a few megabytes, as the README promises.

#include "integration/EndToEndFixture.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zqb {
namespace {

class AnalyticsEndToEndFreePages : public test::EndToEndTest {};

TEST_F(AnalyticsEndToEndFreePages, AStoredBacklogOf400000EventsOnceSentGivesItsDiskBack) {
    constexpr int64_t kBacklog = 400'000;
    // The backlog's events the gateway accepted; reports are refused until it is stored.
    struct Uploads {
        std::atomic<bool> accepting{false};
        std::atomic<int64_t> backlog{0};
    };
    const auto uploads = std::make_shared<Uploads>();
    gateway.setHandler(kReportPath, [uploads](const test::LoopbackGateway::Request& request) {
        if (!uploads->accepting) {
            return test::LoopbackGateway::Reply(500, "");
        }
        const std::string name = R"("name":"backlog")";
        for (auto at = request.body.find(name); at != std::string::npos;
             at = request.body.find(name, at + 1)) {
            ++uploads->backlog;
        }
        return test::LoopbackGateway::Reply(200, "{}");
    });
    replyWithConfiguration({{"countForRequest", 1'000'000}});

    // One event recorded and stored (packed into a report the gateway refuses), then copied into the file,
    // each copy numbered, while no library runs.
    start();
    ZQBCustomEventParameters parameters;
    parameters.add("n", int64_t{0});
    ZQBAnalytics::customEvent("backlog", parameters);
    goToBackground();
    Core::destroy();
    test::settleAll();
    const auto file = *test::databaseFolder() / SQLiteProvider::fileName;
    {
        Connection writer(file.string());
        Statement copies(
            writer,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO events (code, userId, eventJson) SELECT 'ce', reports.userId, "
            "replace(event.value, '\"n\":0', '\"n\":' || i) FROM n, reports, "
            "json_each(reports.packagesJson) AS package, json_each(package.value, '$.events') AS "
            "event WHERE event.value LIKE '%\"name\":\"backlog\"%'",
            {SQLiteValue(kBacklog - 1)});
        copies.run();
        writer.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ASSERT_EQ(storedCopies(R"("name":"backlog")"), kBacklog);
    const auto stored = std::filesystem::file_size(file);
    ASSERT_GT(stored, 48u << 20);

    uploads->accepting = true;
    ZQBAnalytics::initialize(kApplicationKey);
    ZQBHost::applicationDidBecomeActive();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            gateway.clearRequests();
            return uploads->backlog == kBacklog;
        },
        std::chrono::minutes(3)))
        << uploads->backlog << " events " << storedEventCount() << " reports " << rowCount("reports");
    // The gateway has every event; the file gives its pages back within the minute that follows, while the
    // library goes on (time moves on the run loop too).
    EXPECT_TRUE(test::waitUntil(
        [&] {
            advance(1000);
            return std::filesystem::file_size(file) < (8u << 20);
        },
        std::chrono::minutes(1)))
        << std::filesystem::file_size(file) << " bytes of " << stored;
    EXPECT_EQ(storedEventCount(), 0);
    EXPECT_EQ(uploads->backlog, kBacklog);
}

}  // namespace
}  // namespace zqb
