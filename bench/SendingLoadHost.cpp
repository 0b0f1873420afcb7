// A host of a few lines, through the public calls alone, that records while the library sends: a burst of
// custom events from one thread as fast as it can, a stopping call, then a steady rate for a while with a
// stopping call every second. The gateway (a loopback one in a process of its own) answers the
// configuration with the built-in one and accepts every report, so that every tenth event packs a report
// that goes at once: the income queue stores and packs while reports are sent and deleted beside it.
//
//   build/normal/bench/SendingLoadHost [--burst 400000] [--rate 30000] [--seconds 10]
//
// Prints the stopping call right after the burst and the longest and median of the steady part's stopping
// calls, in milliseconds; the events per second end to end (every event of the burst and the steady part,
// from the first call until the file holds no event or report); and the numbered events the gateway
// received, and how many of them twice or never.
#include <ZQBAnalytics/ZQBAnalytics.hpp>

#include "GatewayProcess.hpp"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEventName = "match_finished";

long option(int argc, char** argv, const std::string& name, long fallback) {
    for (int index = 1; index + 1 < argc; ++index) {
        if (argv[index] == name) {
            return std::atol(argv[index + 1]);
        }
    }
    return fallback;
}

void record(long score) {
    ZQBCustomEventParameters parameters;
    parameters.add("mode", "duel");
    parameters.add("score", static_cast<int64_t>(score));
    parameters.add("hard_mode", true);
    ZQBAnalytics::customEvent(kEventName, parameters);
}

// A stopping call and the return to the foreground, in milliseconds (the stopping call alone).
double stopAndResume() {
    const auto start = Clock::now();
    ZQBHost::applicationWillResignActive();
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ZQBHost::applicationDidBecomeActive();
    return took;
}

// The events and reports the file holds, -1 while it cannot be read.
long long leftIn(const std::string& file) {
    sqlite3* handle = nullptr;
    long long left = -1;
    if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle,
                               "SELECT (SELECT count(*) FROM events) + (SELECT count(*) FROM reports)", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            left = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return left;
}

}  // namespace

int main(int argc, char** argv) {
    const long burst = option(argc, argv, "--burst", 400'000);
    const long rate = option(argc, argv, "--rate", 30'000);
    const long seconds = option(argc, argv, "--seconds", 10);
    const long events = burst + rate * seconds;

    char folder[] = "/tmp/zqb-sending-load-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return 2;
    }
    ::setenv("XDG_DATA_HOME", folder, 1);
    bench::GatewayProcess gateway(kEventName, events);
    ZQBAnalytics::setTestProxyUrl(gateway.url());
    ZQBAnalytics::setLogLevel(ZQBLogLevel::no);
    ZQBAnalytics::initialize("sending-load-host-key");
    ZQBHost::applicationDidBecomeActive();

    const auto start = Clock::now();
    long score = 0;
    for (; score < burst; ++score) {
        record(score);
    }
    const double afterBurst = stopAndResume();

    // The steady part in slices of 10 ms, each recording its share; a stopping call every second.
    std::vector<double> stops;
    const long slices = seconds * 100;
    const auto steadyStart = Clock::now();
    for (long slice = 0; slice < slices; ++slice) {
        const long due = burst + rate * (slice + 1) / 100;
        for (; score < due; ++score) {
            record(score);
        }
        if ((slice + 1) % 100 == 0) {
            stops.push_back(stopAndResume());
        }
        std::this_thread::sleep_until(steadyStart + std::chrono::milliseconds(10 * (slice + 1)));
    }

    const std::string file = ZQBAnalytics::sdkFolderPath() + "/vorantel.db";
    while (leftIn(file) != 0 && Clock::now() - start < std::chrono::minutes(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string verdict = gateway.finish();

    std::sort(stops.begin(), stops.end());
    std::printf(
        "stop_after_burst_ms %.0f steady_stop_max_ms %.0f steady_stop_median_ms %.0f "
        "end_to_end_events_per_s %.0f %s\n",
        afterBurst, stops.empty() ? 0.0 : stops.back(), stops.empty() ? 0.0 : stops[stops.size() / 2],
        static_cast<double>(events) / elapsed, verdict.c_str());
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    _exit(0);
}
