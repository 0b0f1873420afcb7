// A host gone wrong, through the public calls alone: threads that call customEvent as fast as they can for a
// while, with nothing listening at the gateway's address. What the calls not yet stored hold in memory is
// bounded; beyond the bound calls are refused and reported. Once the flood ends, the host records one event
// more and makes a stopping call, which returns once everything taken before it is stored.
//
// With --events the threads make that many calls in all, as fast as they can, instead: a burst, which the
// bound must keep whole.
//
//   build/normal/bench/FloodHost [--threads 4] [--seconds 10] [--events N] [--cap-seconds 120]
//                                [--settle-seconds 5] [--large 1] [--keep-threads 1] [--malloc-info 1]
//
// --large 1 makes calls with a longer name and more parameters, held beyond the call itself; --keep-threads 1
// keeps the flooding threads alive, idle, to the end; --malloc-info 1 prints the general allocator's heaps
// and the library's own memory at the end.
//
// Prints the calls made, the calls the library reported refused, the peak resident size of the process during
// the flood and after it, how long the stopping call after the flood took (or that it had not returned after
// the cap, when the program ends without waiting longer), and the process's high-water mark and resident size
// a few seconds after that call.
#include <ZQBAnalytics/ZQBAnalytics.hpp>

#include "foundation/BlockPool.hpp"
#include "foundation/MappedBlocks.hpp"
#include "foundation/RecordArena.hpp"
#include "support/ProcessMemory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status ("VmRSS", "VmHWM"), in MiB.
double statusMiB(const std::string& field) {
    return zqb::test::statusBytes(field + ":") / (1024.0 * 1024.0);
}

double residentMiB() {
    return statusMiB("VmRSS");
}

int option(int argc, char** argv, const std::string& name, int fallback) {
    for (int index = 1; index + 1 < argc; ++index) {
        if (argv[index] == name) {
            return std::atoi(argv[index + 1]);
        }
    }
    return fallback;
}

// The count in the library's reports of refused calls ("... has refused <n> calls ...").
std::atomic<long> reportedRefusals{0};
std::atomic<int> refusalReports{0};

void hostLog(ZQBLogLevel, const std::string& line) {
    const std::string marker = " has refused ";
    const auto at = line.find(marker);
    if (at != std::string::npos) {
        reportedRefusals += std::atol(line.c_str() + at + marker.size());
        ++refusalReports;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = option(argc, argv, "--threads", 4);
    const int seconds = option(argc, argv, "--seconds", 10);
    const int capSeconds = option(argc, argv, "--cap-seconds", 120);
    const long events = option(argc, argv, "--events", 0);
    const int settleSeconds = option(argc, argv, "--settle-seconds", 5);
    // Calls whose name and parameters do not fit in the call itself: the texts a host's call brings.
    const bool large = option(argc, argv, "--large", 0) != 0;
    // The flooding threads stay alive, idle, until the end, as a game's threads do.
    const bool keepThreads = option(argc, argv, "--keep-threads", 0) != 0;

    char folderName[] = "/tmp/zqb-flood-XXXXXX";
    if (::mkdtemp(folderName) == nullptr) {
        return 2;
    }
    ::setenv("XDG_DATA_HOME", folderName, 1);
    ZQBEngineWrapper::setEngineLoggerMessageClosure(hostLog);
    ZQBHost::setBundleInfo("FloodHost", "com.example.floodhost", "1.0", "1");
    ZQBAnalytics::setTestProxyUrl("http://127.0.0.1:9");
    ZQBAnalytics::initialize("flood-host-key");
    ZQBHost::applicationDidBecomeActive();
    const double residentBefore = residentMiB();
    const double anonymousBefore = statusMiB("RssAnon");

    std::atomic<bool> flooding{true};
    std::atomic<bool> ending{false};
    std::atomic<int> idle{0};
    std::atomic<long> calls{0};
    std::vector<std::thread> callers;
    for (int thread = 0; thread < threads; ++thread) {
        callers.emplace_back([&] {
            ZQBCustomEventParameters parameters;
            parameters.add("level", int64_t{12});
            parameters.add("mode", "duel");
            if (large) {
                parameters.add("opponent", "a player from another guild");
                parameters.add("weapon", "the long bow of the north");
                parameters.add("score", 1234.5);
                parameters.add("map", "the valley of ten thousand lakes");
            }
            const std::string name = large ? "match_finished_with_bonus_round" : "flood";
            long made = 0;
            const long share = events / threads;
            while (events != 0 ? made < share : flooding.load(std::memory_order_relaxed)) {
                ZQBAnalytics::customEvent(name, parameters);
                ++made;
            }
            calls += made;
            ++idle;
            while (keepThreads && !ending.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    double peak = residentBefore;
    const auto floodStarted = Clock::now();
    const auto floodEnds = floodStarted + std::chrono::seconds(seconds);
    while (events != 0 ? calls.load() < events - events % threads : Clock::now() < floodEnds) {
        peak = std::max(peak, residentMiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(events != 0 ? 1 : 20));
    }
    flooding.store(false);
    while (idle.load() < threads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto joinCallers = [&] {
        ending.store(true);
        for (auto& caller : callers) {
            if (caller.joinable()) {
                caller.join();
            }
        }
    };
    if (!keepThreads) {
        joinCallers();
    }
    std::printf("flood: %d threads for %.2f s, %ld calls, peak resident %.0f MiB (%.0f MiB before)\n",
                threads, std::chrono::duration<double>(Clock::now() - floodStarted).count(), calls.load(),
                peak, residentBefore);
    std::fflush(stdout);

    // One event more and a stopping call, timed; a watch ends the program when the call takes past the cap.
    std::atomic<bool> returned{false};
    const auto stopStarted = Clock::now();
    std::thread watch([&] {
        double peakAfter = peak;
        while (!returned.load()) {
            peakAfter = std::max(peakAfter, residentMiB());
            if (Clock::now() - stopStarted > std::chrono::seconds(capSeconds)) {
                std::printf("stopping call: not returned after %d s, peak resident %.0f MiB\n", capSeconds,
                            peakAfter);
                std::fflush(stdout);
                std::error_code ignored;
                std::filesystem::remove_all(folderName, ignored);
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ZQBAnalytics::customEvent("after-flood");
    ZQBHost::applicationWillResignActive();
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopStarted).count();
    returned.store(true);
    watch.join();
    std::printf("stopping call after the flood: %.2f s; refused calls reported: %ld in %d lines\n",
                stopSeconds, reportedRefusals.load(), refusalReports.load());
    std::fflush(stdout);
    // What the process keeps once the burst is stored and the library has had a moment to give back.
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
    std::printf(
        "%d s after the stopping call: VmHWM %.0f MiB, VmRSS %.0f MiB, RssAnon %.1f MiB (%.1f MiB "
        "before the flood)\n",
        settleSeconds, statusMiB("VmHWM"), residentMiB(), statusMiB("RssAnon"), anonymousBefore);
    std::fflush(stdout);
    if (option(argc, argv, "--malloc-info", 0) != 0) {
        // The library's own memory: the pools' slabs and its mapped buffers.
        std::printf("pool %.1f MiB, records %.1f MiB, mapped buffers %.1f MiB\n",
                    zqb::BlockPool::mappedBytes() / 1048576.0, zqb::RecordArena::mappedBytes() / 1048576.0,
                    zqb::MappedBlocks::mappedBytes() / 1048576.0);
        // Where what is left lies: each of the general allocator's heaps, what it holds from the system and
        // what of that is free.
        malloc_info(0, stdout);
        std::fflush(stdout);
    }
    joinCallers();
    std::error_code ignored;
    std::filesystem::remove_all(folderName, ignored);
    std::_Exit(0);
}
