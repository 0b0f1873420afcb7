// A host of a few lines, through the public calls alone, launched on a data folder that holds a backlog of
// unsent events, as a host is after days without the gateway: how much resident memory the library takes
// for it, how long the gateway waits for its first report, and whether every event arrives once.
//
//   build/normal/bench/RelaunchHost store <folder> <events>   fills <folder> with a backlog of <events>
//   build/normal/bench/RelaunchHost drain <folder> <events>   launches on it, and waits until it is sent
//   build/normal/bench/RelaunchHost record <folder> <events>  fills <folder> with a backlog of <events> in
//                                                             reports of the built-in batch, 10 events each
//
// "store" starts the library once to make its database (the gateway unreachable), records one custom event
// as a host would, and copies that event's row <events> times, each with its own score, straight into the
// file. "drain" starts the library on the folder (which it empties: run it on a copy) with a loopback gateway
// in a process of its own, so that what the gateway reads is not counted in the host's memory, and prints
// over the resident size before `initialize`, in MiB: the growth when the first report arrived, the peak
// growth while the backlog was sent and the growth once it was; the milliseconds to the first report and to
// the last; the database file's size when the backlog was sent and once it is under 8 MiB (or a minute
// later), with the milliseconds that took; and the backlog's events the gateway received, and how many of
// them twice or never. A drain on a folder of 0 events is the control.
#include <ZQBAnalytics/ZQBAnalytics.hpp>

#include "GatewayProcess.hpp"
#include "support/ProcessMemory.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>

namespace {

// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in MiB.
double statusMiB(const std::string& field) {
    return zqb::test::statusBytes(field) / (1024.0 * 1024.0);
}

constexpr const char* kApplicationKey = "relaunch-host-application-key";
constexpr const char* kEventName = "match_finished";

// The host's own connection to the library's database file.
class FileReader {
public:
    explicit FileReader(const std::string& file) {
        sqlite3_open_v2(file.c_str(), &handle_, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~FileReader() { sqlite3_close(handle_); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The first column of the first row of `sql` as an integer, -1 when it cannot be read.
    long long integer(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        long long value = -1;
        if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return value;
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return value;
    }
    sqlite3* handle() const { return handle_; }

private:
    sqlite3* handle_ = nullptr;
};

std::string databaseFile() {
    return ZQBAnalytics::sdkFolderPath() + "/vorantel.db";
}

// Returns once every call made before it has run.
void waitForTheLibrary() {
    std::promise<void> done;
    ZQBAnalytics::getSDKVersion([&done](const std::string&) { done.set_value(); });
    done.get_future().wait();
}

std::string unreachableUrl() {
    // A port bound and never listened on: every connection to it is refused at once.
    const int refusing = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(refusing, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

int store(long events) {
    ZQBAnalytics::setTestProxyUrl(unreachableUrl());
    ZQBAnalytics::setLogLevel(ZQBLogLevel::no);
    ZQBAnalytics::initialize(kApplicationKey);
    ZQBCustomEventParameters parameters;
    parameters.add("mode", "duel");
    parameters.add("score", static_cast<int64_t>(0));
    parameters.add("hard_mode", true);
    ZQBAnalytics::customEvent(kEventName, parameters);
    waitForTheLibrary();

    FileReader file(databaseFile());
    const std::string where = "eventJson LIKE '%" + std::string(kEventName) + "%'";
    std::string json;
    for (int attempt = 0; attempt < 1000 && json.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        json = file.text("SELECT eventJson FROM events WHERE " + where);
    }
    const long long userId = file.integer("SELECT userId FROM events WHERE " + where);
    const std::string code = file.text("SELECT code FROM events WHERE " + where);
    const std::string marker = "\"score\":0";
    const auto at = json.find(marker);
    if (json.empty() || at == std::string::npos) {
        std::fprintf(stderr, "the recorded event was not found in the file\n");
        return 1;
    }
    sqlite3_exec(file.handle(), ("DELETE FROM events WHERE " + where).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(file.handle(), "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(file.handle(), "INSERT INTO events (code, userId, eventJson) VALUES (?, ?, ?)", -1,
                       &insert, nullptr);
    for (long index = 0; index < events; ++index) {
        const std::string text =
            json.substr(0, at) + "\"score\":" + std::to_string(index) + json.substr(at + marker.size());
        sqlite3_bind_text(insert, 1, code.c_str(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, userId);
        sqlite3_bind_text(insert, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(file.handle(), "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(file.handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    std::printf("stored %lld events\n", file.integer("SELECT count(*) FROM events"));
    std::fflush(stdout);
    _exit(0);
}

// The backlog a host leaves after recording without the gateway: every tenth event packs a report of ten,
// which stays stored. Recorded through the public calls, the events numbered by their score.
int record(long events) {
    ZQBAnalytics::setTestProxyUrl(unreachableUrl());
    ZQBAnalytics::setLogLevel(ZQBLogLevel::no);
    ZQBAnalytics::initialize(kApplicationKey);
    for (long index = 0; index < events; ++index) {
        ZQBCustomEventParameters parameters;
        parameters.add("mode", "duel");
        parameters.add("score", static_cast<int64_t>(index));
        parameters.add("hard_mode", true);
        ZQBAnalytics::customEvent(kEventName, parameters);
    }
    ZQBHost::applicationDidEnterBackground();
    waitForTheLibrary();
    FileReader file(databaseFile());
    std::printf("stored %lld events and %lld reports\n", file.integer("SELECT count(*) FROM events"),
                file.integer("SELECT count(*) FROM reports"));
    std::fflush(stdout);
    _exit(0);
}

int drain(long events) {
    bench::GatewayProcess gateway(kEventName, events);
    ZQBAnalytics::setTestProxyUrl(gateway.url());
    ZQBAnalytics::setLogLevel(ZQBLogLevel::no);
    const double before = statusMiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts over from here
    const auto start = std::chrono::steady_clock::now();
    ZQBAnalytics::initialize(kApplicationKey);

    const auto millisecondsSince = [&start] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    double firstReport = -1;
    double atFirst = 0;
    if (events > 0 && gateway.waitForFirstReport(120'000)) {
        firstReport = millisecondsSince();
        atFirst = statusMiB("VmRSS:");
    }
    waitForTheLibrary();
    FileReader file(databaseFile());
    while (file.integer("SELECT EXISTS (SELECT 1 FROM events) OR EXISTS (SELECT 1 FROM reports)") != 0 &&
           millisecondsSince() < 600'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double drained = millisecondsSince();
    const double peak = statusMiB("VmHWM:");
    // What the library gives back once it is idle again.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double after = statusMiB("VmRSS:");
    // The disk the backlog took, given back: the file's size once it is under 8 MiB, or after a minute.
    const auto fileMiB = [] {
        std::error_code error;
        return static_cast<double>(std::filesystem::file_size(databaseFile(), error)) / (1024.0 * 1024.0);
    };
    const double fileAtDrained = fileMiB();
    while (fileMiB() >= 8.0 && millisecondsSince() < drained + 60'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double fileBack = millisecondsSince() - drained;
    const double fileAfter = fileMiB();

    const std::string verdict = gateway.finish();
    std::printf(
        "events %ld rss_before_MiB %.1f rss_growth_at_first_report_MiB %.1f rss_peak_growth_MiB %.1f "
        "rss_growth_2s_after_drained_MiB %.1f first_report_ms %.0f drained_ms %.0f file_at_drained_MiB %.1f "
        "file_after_MiB %.1f file_back_ms %.0f %s\n",
        events, before, firstReport < 0 ? 0.0 : atFirst - before, peak - before, after - before, firstReport,
        drained, fileAtDrained, fileAfter, fileBack, verdict.c_str());
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 4 ? argv[1] : "";
    if (mode != "store" && mode != "drain" && mode != "record") {
        std::fprintf(stderr, "usage: %s store|record|drain <folder> <events>\n", argv[0]);
        return 2;
    }
    setenv("XDG_DATA_HOME", argv[2], 1);
    const long events = std::stol(argv[3]);
    return mode == "store" ? store(events) : mode == "record" ? record(events) : drain(events);
}
