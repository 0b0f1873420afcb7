// A host that forks while its threads record: a child has none of the parent's threads, and a lock one of
// them held at the fork stays held in the child for good. The child's calls must neither run nor wait.
//
// The program is the host itself, linked with the library alone, as a host is. Its threads record events as
// fast as a busy game does (one of them also moves the application between the foreground and the
// background), the gateway turns every upload away, and the main thread forks a child every few milliseconds.
// Each child records events, makes a stopping call and calls `exit()`. Every child must end, with status 0,
// within the time given: one that does not is killed and counted as hung.
//
//   zqb_fork_test [--children N] [--interval-us U] [--threads T] [--child-events E] [--timeout-s S]
//
// Exits with 0 when every child ended in time with status 0; prints what went wrong otherwise.
#include <ZQBAnalytics/ZQBAnalytics.hpp>
#include <ZQBAnalytics/ZQBHost.hpp>

#include "support/RawSocketServer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int children = 1500;
    int intervalUs = 1500;
    int threads = 4;
    int childEvents = 300;
    int timeoutSeconds = 5;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string name = argv[index];
        const int value = std::atoi(argv[index + 1]);
        if (name == "--children") {
            options.children = value;
        } else if (name == "--interval-us") {
            options.intervalUs = value;
        } else if (name == "--threads") {
            options.threads = value;
        } else if (name == "--child-events") {
            options.childEvents = value;
        } else if (name == "--timeout-s") {
            options.timeoutSeconds = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            std::exit(2);
        }
    }
    return options;
}

void recordEvent(int64_t number) {
    ZQBCustomEventParameters parameters;
    parameters.add("n", number);
    parameters.add("mode", "duel");
    ZQBAnalytics::customEvent("fork-probe", parameters);
}

// What a child does: its calls must come back at once, its stopping call too, and its exit must not wait.
[[noreturn]] void runChild(int events) {
    for (int number = 0; number < events; ++number) {
        recordEvent(-number);
    }
    ZQBUserCard::increment("children", int64_t{1});
    ZQBAnalytics::getDeviceId([](const std::string&) {});
    ZQBHost::applicationWillResignActive();
    ZQBHost::applicationDidEnterBackground();
    std::exit(0);
}

// About 40,000 events a second a thread, in bursts; the first thread also leaves and enters the foreground
// (its stopping call waits for the queue while the others record), the second changes the user card.
void record(int thread, const std::atomic<bool>& running) {
    int64_t number = 0;
    while (running.load()) {
        for (int burst = 0; burst < 40 && running.load(); ++burst) {
            recordEvent(number++);
        }
        if (thread == 0 && number % 1000 == 0) {
            ZQBHost::applicationDidEnterBackground();
            ZQBHost::applicationDidBecomeActive();
        }
        if (thread == 1) {
            ZQBUserCard::set("recorded", number);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Outcome {
    int ended = 0;
    int hung = 0;
    int signalled = 0;
    int failed = 0;
};

// Reaps the children that have ended; kills and counts those older than the time-out.
void reap(std::map<pid_t, Clock::time_point>& running, Outcome& outcome, std::chrono::seconds timeout) {
    for (auto child = running.begin(); child != running.end();) {
        int status = 0;
        pid_t ended = ::waitpid(child->first, &status, WNOHANG);
        if (ended == 0 && Clock::now() - child->second > timeout) {
            ::kill(child->first, SIGKILL);
            ended = ::waitpid(child->first, &status, 0);
            ++outcome.hung;
            child = running.erase(child);
            continue;
        }
        if (ended == child->first) {
            if (WIFSIGNALED(status)) {
                ++outcome.signalled;
                std::fprintf(stderr, "a child ended by signal %d\n", WTERMSIG(status));
            } else if (WEXITSTATUS(status) != 0) {
                ++outcome.failed;
            } else {
                ++outcome.ended;
            }
            child = running.erase(child);
            continue;
        }
        ++child;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    char folderName[] = "/tmp/zqb-fork-test-XXXXXX";
    if (::mkdtemp(folderName) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path folder = folderName;
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);

    ZQBHost::setBundleInfo("ForkTest", "com.example.forktest", "1.0", "1");
    // Every upload is turned away: the reports stay, and the library keeps trying. A gateway that answers
    // rather than a port that refuses the connection: the transport formats the system's text for a refused
    // connection, which holds a lock of the C library's message catalogues for a moment, and a child forked
    // in that moment hangs in its `exit()` for good (a loaded library's destructor, the PKCS#11 module
    // loader's, frees a locale, which takes that lock). That is the C library's, and the README tells hosts
    // to end such children with `_exit()`; what this test holds the library to is its own locks and exit
    // work.
    const zqb::test::RawSocketServer gateway(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ZQBAnalytics::setTestProxyUrl(gateway.baseUrl());
    ZQBAnalytics::initialize("fork-test-key");
    ZQBHost::applicationDidBecomeActive();

    std::atomic<bool> recording{true};
    std::vector<std::thread> recorders;
    for (int thread = 0; thread < options.threads; ++thread) {
        recorders.emplace_back(record, thread, std::cref(recording));
    }

    const auto timeout = std::chrono::seconds(options.timeoutSeconds);
    std::map<pid_t, Clock::time_point> running;
    Outcome outcome;
    int forkFailures = 0;
    auto next = Clock::now();
    for (int child = 0; child < options.children; ++child) {
        next += std::chrono::microseconds(options.intervalUs);
        std::this_thread::sleep_until(next);
        // The child's exit flushes what it inherited.
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            runChild(options.childEvents);
        }
        if (pid < 0) {
            ++forkFailures;
            continue;
        }
        running.emplace(pid, Clock::now());
        reap(running, outcome, timeout);
    }
    recording.store(false);
    for (auto& recorder : recorders) {
        recorder.join();
    }
    while (!running.empty()) {
        reap(running, outcome, timeout);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::printf("children: %d ended, %d hung, %d ended by a signal, %d failed, %d forks failed\n",
                outcome.ended, outcome.hung, outcome.signalled, outcome.failed, forkFailures);
    std::fflush(stdout);
    const bool passed = outcome.hung == 0 && outcome.signalled == 0 && outcome.failed == 0 &&
                        outcome.ended == options.children - forkFailures && forkFailures < options.children;
    // The parent's backlog is of no interest here: the process ends without storing it.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::_Exit(passed ? 0 : 1);
}
