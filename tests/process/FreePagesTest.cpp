// The disk a sent backlog took goes back, on real processes that run the library through its public calls.
//
// A model folder is made once: a library records one event and ends, and its row is copied in the file into
// 100,000 numbered events (about 55 MB), nine in ten of which are then deleted, as a backlog being sent
// leaves the file. Each scenario starts from a copy of it.
// - Killed at any moment: a library started on the copy (its gateway refuses every connection: nothing is
//   sent) gives the free pages back; it is killed with SIGKILL at a seeded random moment once the file has
//   begun to shrink, or, on a copy made by a library that had no map of its pages, around the moment it
//   rewrites the file. The file must then pass SQLite's integrity check and hold every event it held, once
//   (in its events or in the reports the library packed). A library started last finishes, and leaves the
//   file a few megabytes.
// - Two processes on one folder: one library idles, another records numbered events and ends with a
//   stopping call, both on one copy and against one gateway. The file must pass the check; each event of
//   the model and each one recorded before the stopping call returned must have reached the gateway or be in
//   the file (repeats are counted); the model's free pages must have gone back; and neither library logs a
//   database ERROR but for a lock the other kept.
//
//   zqb_free_pages_test [--rounds N] [gtest options]
#include <ZQBAnalytics/ZQBAnalytics.hpp>
#include <ZQBAnalytics/ZQBEngineWrapper.hpp>
#include <ZQBAnalytics/ZQBHost.hpp>

#include "database/Connection.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/Statement.hpp"
#include "support/ChildProcess.hpp"
#include "support/EventGateway.hpp"
#include "support/LoopbackGateway.hpp"
#include "support/TempDir.hpp"
#include "support/UnansweredPort.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kKeptName = "kept";
constexpr const char* kRecordedName = "recorded";
constexpr int64_t kModelEvents = 100'000;
constexpr int64_t kRecordedFirst = 10'000'000;
constexpr uintmax_t kFewMegabytes = 8u << 20;

int rounds = 6;

void startLibrary(const std::string& gatewayUrl) {
    ZQBHost::setBundleInfo("FreePagesTest", "com.example.freepages", "1.0", "1");
    ZQBEngineWrapper::setEngineLoggerMessageClosure([](ZQBLogLevel level, const std::string& line) {
        if (level == ZQBLogLevel::error) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    });
    ZQBAnalytics::setLogLevel(ZQBLogLevel::error);
    ZQBAnalytics::setTestProxyUrl(gatewayUrl);
    ZQBAnalytics::initialize("free-pages-test-key");
    ZQBHost::applicationDidBecomeActive();
}

void record(const char* name, int64_t number) {
    ZQBCustomEventParameters parameters;
    parameters.add("n", number);
    ZQBAnalytics::customEvent(name, parameters);
}

// A child: records one event and ends once it is in the file.
int runStore(const std::string& gatewayUrl) {
    startLibrary(gatewayUrl);
    ZQBCustomEventParameters parameters;
    parameters.add("n", int64_t{0});
    parameters.add("text", std::string(400, 'x'));
    ZQBAnalytics::customEvent(kKeptName, parameters);
    ZQBHost::applicationWillResignActive();
    _exit(0);
}

// A child: runs the library until the file `stop` exists, or for `seconds` at most, and ends without a word,
// as a killed process would.
int runIdle(const std::string& gatewayUrl, int seconds, const std::string& stop) {
    startLibrary(gatewayUrl);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end && (stop.empty() || !fs::exists(stop))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    _exit(0);
}

// A child: records numbered events for `seconds`, a few every few milliseconds, then makes a stopping call
// and writes the last number it covers to `progress`.
int runRecorder(const std::string& gatewayUrl, const std::string& progress, int seconds) {
    startLibrary(gatewayUrl);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int64_t number = kRecordedFirst;
    while (std::chrono::steady_clock::now() < end) {
        for (int index = 0; index < 20; ++index) {
            record(kRecordedName, number++);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ZQBHost::applicationWillResignActive();
    std::ofstream(progress) << number - 1 << "\n";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    _exit(0);
}

// The exit status of a child, or -1 when it was killed or did not end within two minutes (killed then).
int endOf(pid_t child) {
    const auto status = zqb::test::waitAtMost(child, std::chrono::minutes(2));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

class FreePagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { model_ = new Model(); }
    static void TearDownTestSuite() {
        delete model_;
        model_ = nullptr;
    }

    // The model folder, made once, in both its forms.
    struct Model {
        Model();
        zqb::test::TempDir folder;
        // Made by this library; and made by one without the map of pages, then emptied but for a few events.
        fs::path made() const { return folder.path() / "made"; }
        fs::path earlier() const { return folder.path() / "earlier"; }
        std::multiset<int64_t> madeEvents;
        std::multiset<int64_t> earlierEvents;
    };

    static fs::path fileIn(const fs::path& home) {
        return home / "com.example.freepages" / zqb::SQLiteProvider::folderName /
               zqb::SQLiteProvider::fileName;
    }

    // A copy of a model folder, to run a scenario on.
    fs::path copyOf(const fs::path& model) {
        const fs::path home = work_.path() / ("run-" + std::to_string(++copies_));
        fs::copy(model, home, fs::copy_options::recursive);
        return home;
    }

    static pid_t spawn(const fs::path& home, const std::vector<std::string>& arguments,
                       const fs::path& errors = "/dev/null") {
        std::vector<std::string> argv{"zqb_free_pages_test"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return zqb::test::spawnProgram(fs::read_symlink("/proc/self/exe").string(), argv,
                                       zqb::test::currentEnvironment({}, {"XDG_DATA_HOME=" + home.string()}),
                                       "/dev/null", errors);
    }

    // The numbers of the events named `name` that the file holds, in its events and its reports' packages,
    // once the file has passed the integrity check.
    static std::multiset<int64_t> held(const fs::path& file, const std::string& name) {
        zqb::Connection reader(file.string());
        zqb::Statement check(reader, "PRAGMA integrity_check");
        EXPECT_TRUE(check.step());
        EXPECT_EQ(check.cursor()[0].value_or(""), "ok") << file;
        std::multiset<int64_t> numbers;
        zqb::Statement events(
            reader,
            "SELECT json_extract(eventJson, '$.parameters.n') FROM events WHERE json_extract(eventJson, "
            "'$.name') = ?1 UNION ALL SELECT json_extract(event.value, '$.parameters.n') FROM reports, "
            "json_each(reports.packagesJson) AS package, json_each(package.value, '$.events') AS event "
            "WHERE json_extract(event.value, '$.name') = ?1",
            {zqb::SQLiteValue(name)});
        while (events.step()) {
            numbers.insert(zqb::rowInteger(events.cursor().row(), 0).value_or(-1));
        }
        return numbers;
    }

    static int64_t integer(const fs::path& file, const std::string& sql) {
        zqb::Connection reader(file.string());
        zqb::Statement statement(reader, sql);
        return statement.step() ? zqb::rowInteger(statement.cursor().row(), 0).value_or(-1) : -1;
    }

    // A library idling on `home` until `stopped` is called; the machine's load decides how long its work
    // takes, so the test waits for what it expects of the file rather than for a set time.
    struct Idler {
        fs::path stop;
        pid_t child;
        // Once `done` holds, or after two minutes, the library ends: its exit status.
        int stopped(const std::function<bool()>& done) const {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::ofstream{stop};
            return endOf(child);
        }
    };
    Idler idle(const fs::path& home, const std::string& gatewayUrl, const fs::path& errors = "/dev/null") {
        fs::path stop = work_.path() / ("stop-" + std::to_string(++copies_));
        const pid_t child = spawn(home, {"--idle", gatewayUrl, "120", stop.string()}, errors);
        return {std::move(stop), child};
    }

    static Model* model_;
    zqb::test::UnansweredPort refusing_{zqb::test::UnansweredPort::Kind::refusing};
    zqb::test::TempDir work_;
    int copies_ = 0;
};

FreePagesTest::Model* FreePagesTest::model_ = nullptr;

FreePagesTest::Model::Model() {
    const zqb::test::UnansweredPort refusing(zqb::test::UnansweredPort::Kind::refusing);
    EXPECT_EQ(endOf(spawn(made(), {"--store", refusing.baseUrl()})), 0);
    const fs::path file = fileIn(made());
    {
        zqb::Connection writer(file.string());
        // The one event, wherever the stopping call left it (packed into a report whose upload failed).
        zqb::Statement copies(
            writer,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1), event(text, user) "
            "AS "
            "(SELECT eventJson, userId FROM events UNION ALL SELECT event.value, reports.userId FROM "
            "reports, "
            "json_each(reports.packagesJson) AS package, json_each(package.value, '$.events') AS event) "
            "INSERT INTO events (code, userId, eventJson) SELECT 'ce', user, replace(text, '\"n\":0', "
            "'\"n\":' || i) FROM n, (SELECT * FROM event WHERE text LIKE '%\"kept\"%' LIMIT 1)",
            {zqb::SQLiteValue(kModelEvents - 1)});
        copies.run();
        writer.execute("DELETE FROM events WHERE id % 10 != 0");
        writer.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    madeEvents = held(file, kKeptName);
    EXPECT_GT(integer(file, "PRAGMA freelist_count"), 4 * integer(file, "PRAGMA page_count") / 5);

    fs::copy(made(), earlier(), fs::copy_options::recursive);
    zqb::Connection(fileIn(earlier()).string())
        .execute(
            "DELETE FROM events WHERE id % 100 != 0; PRAGMA auto_vacuum=NONE; VACUUM; "
            "PRAGMA wal_checkpoint(TRUNCATE)");
    earlierEvents = held(fileIn(earlier()), kKeptName);
    EXPECT_EQ(integer(fileIn(earlier()), "PRAGMA auto_vacuum"), 0);
}

// A kill at any moment of giving pages back, or of the rewrite of an earlier file, leaves a file that opens
// with everything it held; a library started next finishes the work.
TEST_F(FreePagesTest, AKillAtAnyMomentLeavesTheFileWholeAndTheNextLaunchFinishes) {
    ASSERT_GT(model_->madeEvents.size(), 9'000u);
    std::mt19937 random(41);
    int midway = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const bool earlier = round % 3 == 1;
        const fs::path home = copyOf(earlier ? model_->earlier() : model_->made());
        const fs::path file = fileIn(home);
        const int64_t pages = integer(file, "PRAGMA page_count");
        const pid_t child = spawn(home, {"--idle", refusing_.baseUrl(), "30"});
        if (earlier) {
            // The rewrite comes a second after the opening, which takes a few tens of milliseconds.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(950, 1250)(random)));
        } else {
            zqb::Connection reader(file.string());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                zqb::Statement count(reader, "PRAGMA page_count");
                if (count.step() && zqb::rowInteger(count.cursor().row(), 0).value_or(pages) < pages) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40'000)(random)));
        }
        kill(child, SIGKILL);
        endOf(child);
        const int64_t left = integer(file, "PRAGMA freelist_count");
        midway += !earlier && left > 512 ? 1 : 0;
        EXPECT_EQ(held(file, kKeptName), earlier ? model_->earlierEvents : model_->madeEvents);

        if (round == rounds - 1) {
            EXPECT_EQ(
                idle(home, refusing_.baseUrl()).stopped([&] { return fs::file_size(file) < kFewMegabytes; }),
                0);
            EXPECT_LT(fs::file_size(file), kFewMegabytes);
            EXPECT_EQ(held(file, kKeptName), earlier ? model_->earlierEvents : model_->madeEvents);
        }
    }
    std::printf("rounds=%d killed-while-shrinking=%d\n", rounds, midway);
}

// Two libraries on one folder, one recording meanwhile: both give pages back, each step in turn with the
// other's writes, and nothing is lost or said to have failed.
TEST_F(FreePagesTest, TwoProcessesOnOneFolderShareTheWorkAndLoseNothing) {
    std::mutex mutex;
    std::map<std::string, std::multiset<int64_t>> received;
    zqb::test::LoopbackGateway gateway;
    zqb::test::acceptEvents(gateway, [&](const nlohmann::json& event) {
        if (event.contains("parameters")) {
            std::lock_guard lock(mutex);
            received[event.value("name", "")].insert(event["parameters"].value("n", int64_t{-1}));
        }
    });

    const fs::path home = copyOf(model_->made());
    const fs::path progress = work_.path() / "progress";
    const fs::path idleErrors = work_.path() / "idle-errors";
    const fs::path recorderErrors = work_.path() / "recorder-errors";
    const Idler idler = idle(home, gateway.baseUrl(), idleErrors);
    const pid_t recorder =
        spawn(home, {"--record", gateway.baseUrl(), progress.string(), "3"}, recorderErrors);
    EXPECT_EQ(endOf(recorder), 0);
    // What the reports the recorder left unsent hold stays; the pages the model's backlog left go back.
    const fs::path file = fileIn(home);
    EXPECT_EQ(idler.stopped([&] { return integer(file, "PRAGMA freelist_count") * 4096 < 4 << 20; }), 0);
    gateway.clearRequests();
    EXPECT_LT(integer(file, "PRAGMA freelist_count") * 4096, 4 << 20);
    int64_t last = -1;
    std::ifstream(progress) >> last;
    ASSERT_GT(last, kRecordedFirst);
    std::lock_guard lock(mutex);
    const auto keptInFile = held(file, kKeptName);
    const auto recordedInFile = held(file, kRecordedName);
    // What the two libraries send between them once, the claims see to; a repeat is counted, not failed.
    std::size_t repeats = 0;
    const auto expectOnceAtLeast = [&](const char* name, const std::multiset<int64_t>& inFile,
                                       int64_t number) {
        const std::size_t copies = received[name].count(number) + inFile.count(number);
        EXPECT_GE(copies, 1u) << name << " " << number;
        repeats += copies > 1 ? copies - 1 : 0;
    };
    for (const int64_t number : model_->madeEvents) {
        expectOnceAtLeast(kKeptName, keptInFile, number);
    }
    for (int64_t number = kRecordedFirst; number <= last; ++number) {
        expectOnceAtLeast(kRecordedName, recordedInFile, number);
    }
    std::printf("recorded=%lld repeats=%zu\n", static_cast<long long>(last - kRecordedFirst + 1), repeats);
    // A lock the other process kept beyond the time a write waits for it (a step is milliseconds, but a
    // loaded machine may stretch any lock) is said once, and the write waits in memory; no other failure.
    for (const auto& errors : {idleErrors, recorderErrors}) {
        std::ifstream in(errors);
        for (std::string line; std::getline(in, line);) {
            if (line.find("database is locked (code: 5)") == std::string::npos) {
                EXPECT_EQ(line.find("[Database Module]"), std::string::npos) << line;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "--store") {
        return runStore(arguments[1]);
    }
    if ((arguments.size() == 3 || arguments.size() == 4) && arguments[0] == "--idle") {
        return runIdle(arguments[1], std::atoi(argv[3]), arguments.size() == 4 ? arguments[3] : "");
    }
    if (arguments.size() == 4 && arguments[0] == "--record") {
        return runRecorder(arguments[1], arguments[2], std::atoi(argv[4]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[index + 1]));
        }
    }
    return RUN_ALL_TESTS();
}
