// Faults that pass, injected into a host's own process with libfiu: a failed write, open, sync or mapping, a
// refused allocation, a failed network call.
//
// Each test plays one family of failures (FaultHost.hpp) at one moment, a few launches at once. A launch of
// the host program (FaultHost.cpp) starts under libfiu's POSIX preload on a folder of its own, records events
// in batches, closes each batch with a stopping call, notes in its ledger when that call ran and whether it
// returned clean, and ends the moment its last stopping call has returned. At start-up (a first launch, which
// makes the database) and at a restart (on a folder a clean launch has used) each launch refuses one call,
// the family's launches spreading over the calls a start-up makes; while recording, each of a few launches
// refuses calls at random. Then a clean launch on the folder sends what is left. The loopback gateway keeps
// each upload, with when it arrived and was answered. Each launch must then:
// - end by itself with status 0: no crash, no hang, no sanitizer report;
// - stay on: no "Can't init submodules", no "The SDK is not initialized yet!";
// - have delivered every event its ledger vouched for: those recorded before its last stopping call that
//   returned clean. A refused allocation inside one of the host's own calls may lose that call's event:
//   there at most one event per refused allocation may be lost, which stands for the check above;
// - send an event again only where the gateway's answer to its earlier sending was lost: that upload failed
//   in the faulty launch (the library logged it so, in a family whose failures may lose an answer), or the
//   faulty launch may have read the answer too late for its last clean stopping call to store the report's
//   deletion (it sent no report after that upload before the call began: it sends the next only once it has
//   dealt with the answer to the last), and the clean launch sent it again. A repeat is the earlier
//   sending's body byte for byte, but where that sending arrived after the last clean stopping call began:
//   its report, not in the file yet, may have ended with the process and been made anew;
// - leave nothing that the clean launch cannot send.
// It prints one line per launch: the refused calls, the events vouched for, lost and repeated, the library's
// log lines by kind and its first ERROR lines; and for a repeat it cannot excuse, when each sending arrived
// and was answered, against the stopping calls. The seeds derive from ZQB_FAULT_SEED (a fixed one by
// default), which a failure prints so that its launches can be played again.
#include "backend/Config.hpp"
#include "database/Connection.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/Statement.hpp"
#include "host/Environment.hpp"
#include "process/FaultHost.hpp"
#include "support/ChildProcess.hpp"
#include "support/LoopbackGateway.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <link.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace host = zqb::test::fault_host;

constexpr int kBatches = 20;
// While recording, on a few seeds, batches of 1 to 1,999 events: about 20,000 in all, enough to fill the
// write-ahead log past its checkpoints and to queue bursts faster than they are stored. At start-up, where
// each launch refuses one call and the family's launches spread over the start-up's calls, about 2,000.
constexpr int kRecordingSeeds = 6;
constexpr int kRecordingMeanBatch = 1000;
constexpr int kStartUpMeanBatch = 100;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer slows each launch several times over: half the launches at start-up, over the same calls.
constexpr unsigned long long kStartUpShare = 2;
#else
constexpr unsigned long long kStartUpShare = 1;
#endif
// Launches played at once: the launches while recording, which may hang, all in one round.
constexpr std::size_t kParallelLaunches = kRecordingSeeds;
// A launch that has not ended by then hangs: it is killed. A launch takes a few seconds, and under a
// sanitizer on a machine busy with other builds and tests (as a whole test run keeps it) ten times as long.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kLongestLaunch = std::chrono::seconds(180);
#else
constexpr auto kLongestLaunch = std::chrono::seconds(45);
#endif
// How long the clean launch may take to send what is stored (the backlog a failing network left takes a while
// under a sanitizer), how long it may send nothing meanwhile, and how long it may then take to end.
constexpr auto kLongestDrain = std::chrono::seconds(120);
// Runs a program in namespaces of its own (util-linux).
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr auto kLongestQuietDrain = std::chrono::seconds(30);
constexpr auto kLongestEnd = std::chrono::seconds(15);

unsigned long long baseSeed() {
    const char* text = std::getenv("ZQB_FAULT_SEED");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : 7919;
}

// The library's log lines that tell how it fared, counted in the faulty launch's log.
constexpr const char* kCantInit = "Can't init submodules";
constexpr const char* kNotInitialized = "The SDK is not initialized yet!";
// A stopping call's ERROR that host calls made before it were dropped for want of memory.
constexpr const char* kCallsDropped = "were dropped for want of memory";
constexpr const char* kLogKinds[] = {kCantInit,
                                     kNotInitialized,
                                     kCallsDropped,
                                     "no memory could be had for it",
                                     "calls in a row",
                                     "Cannot open the database",
                                     "Error in inserting",
                                     "readonly database",
                                     "disk I/O error",
                                     "out of memory",
                                     "bad_alloc"};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A moment of CLOCK_MONOTONIC, in nanoseconds: the host's times and the gateway's (steady_clock is that
// clock).
using Moment = int64_t;

Moment momentOf(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

void serve(zqb::test::LoopbackGateway& gateway) {
    zqb::Config config = zqb::Config::defaulConfiguration(*zqb::host::Environment::shared().clock());
    config.countForRequest = 500;
    gateway.setReply("/v2/analytics/config", {200, config.toJson().dump()});
    gateway.setReply("/v2/analytics/identification", {200, "{}"});
    gateway.setReply("/v2/analytics/report", {200, "{}"});
}

// A report upload that carried numbered events.
struct Upload {
    // 0: the faulty launch; 1: the clean one after it.
    int launch = 0;
    Moment receivedAt = 0;
    // None when the gateway never wrote its answer.
    std::optional<Moment> answeredAt;
    std::string body;
    std::vector<int64_t> numbers;
};

std::vector<int64_t> numbersIn(const std::string& body) {
    std::vector<int64_t> numbers;
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) {
        return numbers;
    }
    for (const auto& report : parsed.value("reports", nlohmann::json::array())) {
        for (const auto& package : report.value("packages", nlohmann::json::array())) {
            for (const auto& event : package.value("events", nlohmann::json::array())) {
                if (event.value("name", "") == host::kEventName && event.contains("parameters")) {
                    numbers.push_back(event["parameters"].value("n", int64_t{-1}));
                }
            }
        }
    }
    return numbers;
}

// The uploads among the gateway's requests from `faultyFrom` on; those from `cleanFrom` on are the clean
// launch's.
std::vector<Upload> uploadsOf(const std::vector<zqb::test::LoopbackGateway::Request>& requests,
                              std::size_t faultyFrom, std::size_t cleanFrom) {
    std::vector<Upload> uploads;
    for (std::size_t index = faultyFrom; index < requests.size(); ++index) {
        const auto& request = requests[index];
        if (request.path != "/v2/analytics/report") {
            continue;
        }
        Upload upload;
        upload.numbers = numbersIn(request.body);
        if (upload.numbers.empty()) {
            continue;
        }
        upload.launch = index < cleanFrom ? 0 : 1;
        upload.receivedAt = momentOf(request.receivedAt);
        if (request.answeredAt) {
            upload.answeredAt = momentOf(*request.answeredAt);
        }
        upload.body = request.body;
        uploads.push_back(std::move(upload));
    }
    return uploads;
}

// What the database file still holds.
struct Leftovers {
    int64_t events = 0;
    int64_t reports = 0;
    // Rows that point at an id the file does not hold: events and reports of a missing user, users of a
    // missing project.
    int64_t orphanEvents = 0;
    int64_t orphanReports = 0;
    int64_t orphanUsers = 0;
    std::string problem;
};

int64_t count(zqb::Connection& reader, const std::string& sql) {
    zqb::Statement statement(reader, sql);
    if (statement.step()) {
        const auto value = statement.cursor().row().at(0);
        if (value && std::holds_alternative<int64_t>(*value)) {
            return std::get<int64_t>(*value);
        }
    }
    return -1;
}

Leftovers leftoversIn(const fs::path& file) {
    Leftovers left;
    if (!fs::exists(file)) {
        return left;
    }
    try {
        zqb::Connection reader(file.string(), false);
        left.events = count(reader, "SELECT count(*) FROM events");
        left.reports = count(reader, "SELECT count(*) FROM reports");
        left.orphanEvents =
            count(reader, "SELECT count(*) FROM events WHERE userId NOT IN (SELECT id FROM users)");
        left.orphanReports =
            count(reader, "SELECT count(*) FROM reports WHERE userId NOT IN (SELECT id FROM users)");
        left.orphanUsers =
            count(reader, "SELECT count(*) FROM users WHERE projectId NOT IN (SELECT id FROM projects)");
    } catch (const std::exception& error) {
        left.problem = error.what();
    }
    return left;
}

// Waits until the gateway has had no new request for a moment (for a few seconds at most): a report a launch
// sent just before it ended may still be on its way to the handler, which must count it as that launch's.
void settle(const zqb::test::LoopbackGateway& gateway) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::size_t seen = gateway.requestCount();
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < giveUpAt &&
           std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(300)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const std::size_t now = gateway.requestCount(); now != seen) {
            seen = now;
            quietSince = std::chrono::steady_clock::now();
        }
    }
}

struct Drained {
    bool done = false;
    std::optional<int> status;
    std::string errors;
    // The steps it got to.
    std::string output;
};

// One seed's launches, and what came of them.
struct Run {
    std::string name;
    unsigned long long seed = 0;

    std::optional<int> status;
    std::string errors;
    bool tallied = false;
    unsigned long long eligibleCalls = 0;
    unsigned long long refused = 0;
    unsigned long long refusedInHostCalls = 0;
    unsigned long long refusedInInitialize = 0;
    // When the library logged an upload as failed.
    std::vector<Moment> failedUploads;
    // The batches the faulty launch recorded, each once its stopping calls had returned, and those calls.
    std::vector<std::pair<int64_t, int64_t>> batches;
    struct Stop {
        std::string call;
        int64_t recordedBefore = 0;
        Moment start = 0;
        Moment end = 0;
        bool clean = false;
    };
    std::vector<Stop> stops;
    std::map<std::string, int> logCounts;
    std::vector<std::string> firstErrors;

    // At restart, the clean launch before the faulty one; the clean launch after it.
    std::optional<Drained> prepared;
    Drained drained;
    // What the file held after the faulty launch, and after the clean one.
    Leftovers leftByFaulty;
    Leftovers left;

    // When the faulty launch started: where the times a failure prints count from.
    Moment origin = 0;
    std::vector<Upload> uploads;
};

// The sanitizer's run-time library, when this program has one: it must come first among the preloaded ones.
// Its interceptors then reach libfiu's wrappers in turn, but for those of the allocation calls, which the
// sanitizer serves itself; and with libfiu's wrappers first, the sanitizer's start-up (before libfiu's) would
// allocate through a wrapper not set up yet.
std::string sanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string file = fs::path(name).filename().string();
            if (file.rfind("libasan.so", 0) == 0 || file.rfind("libtsan.so", 0) == 0) {
                *static_cast<std::string*>(data) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

std::vector<std::string> childEnvironment(const fs::path& folder, bool underFaults) {
    std::vector<std::string> added{"XDG_DATA_HOME=" + folder.string()};
    if (underFaults) {
        // What `fiu-run -x` sets, without its control pipe.
        const std::string runtime = sanitizerRuntime();
        added.emplace_back("LD_PRELOAD=" + (runtime.empty() ? "" : runtime + " ") + ZQB_FIU_PRELOAD);
        added.emplace_back("FIU_ENABLE=");
#if defined(__SANITIZE_THREAD__)
        const char* options = std::getenv("TSAN_OPTIONS");
        added.emplace_back(std::string("TSAN_OPTIONS=") + (options != nullptr ? options : "") +
                           ":suppressions=" + ZQB_FIU_TSAN_SUPPRESSIONS);
#endif
    }
    return zqb::test::currentEnvironment({"LD_PRELOAD", "FIU_ENABLE", "FIU_CTRL_FIFO"}, added);
}

void readFaultyLaunch(const fs::path& folder, Run& run) {
    std::istringstream tally(readFile(folder / host::kFaultsFile));
    std::size_t failedUploads = 0;
    run.tallied = static_cast<bool>(tally >> run.eligibleCalls >> run.refused >> run.refusedInHostCalls >>
                                    run.refusedInInitialize >> failedUploads);
    for (Moment at = 0; run.failedUploads.size() < failedUploads && tally >> at;) {
        run.failedUploads.push_back(at);
    }
    run.tallied = run.tallied && run.failedUploads.size() == failedUploads;
    std::istringstream ledger(readFile(folder / host::kLedgerFile));
    for (std::string line; std::getline(ledger, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == host::kLedgerBatch) {
            int64_t first = 0;
            int64_t last = 0;
            if (fields >> first >> last) {
                run.batches.emplace_back(first, last);
            }
        } else if (kind == host::kLedgerStop) {
            Run::Stop stop;
            if (fields >> stop.call >> stop.recordedBefore >> stop.start >> stop.end >> stop.clean) {
                run.stops.push_back(std::move(stop));
            }
        }
    }
    std::istringstream log(readFile(folder / host::kLogFile));
    for (std::string line; std::getline(log, line);) {
        for (const char* kind : kLogKinds) {
            if (line.find(kind) != std::string::npos) {
                ++run.logCounts[kind];
            }
        }
        if (line.rfind("ERROR", 0) == 0 && run.firstErrors.size() < 4 &&
            std::find(run.firstErrors.begin(), run.firstErrors.end(), line) == run.firstErrors.end()) {
            run.firstErrors.push_back(line.substr(0, 300));
        }
    }
}

// Runs a clean launch on the folder until `done` holds once its start-up has run (for a while at most),
// then lets it end.
Drained drain(const zqb::test::LoopbackGateway& gateway, const fs::path& folder, const std::string& name,
              const std::function<bool()>& done) {
    fs::remove(folder / host::kReadyFile);
    fs::remove(folder / host::kStopFile);
    const pid_t clean = zqb::test::spawnProgram(
        ZQB_FAULT_HOST_PROGRAM, {"zqb_fault_host", "drain", gateway.baseUrl()},
        childEnvironment(folder, false), folder / (name + "-stdout.txt"), folder / (name + "-stderr.txt"));
    Drained drained;
    // As long as it sends, up to a bound; a launch whose start-up has not run within a launch's time, or that
    // has sent nothing for a while since it ran, will send no more.
    const auto started = std::chrono::steady_clock::now();
    const auto giveUpAt = started + kLongestDrain;
    auto quietSince = started;
    std::size_t requests = gateway.requestCount();
    for (;;) {
        const bool ready = fs::exists(folder / host::kReadyFile);
        if ((drained.done = ready && done())) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now > giveUpAt || (ready && now - quietSince > kLongestQuietDrain) ||
            (!ready && now - started > kLongestLaunch)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (const std::size_t seen = gateway.requestCount(); seen != requests || !ready) {
            requests = seen;
            quietSince = std::chrono::steady_clock::now();
        }
    }
    std::ofstream(folder / host::kStopFile) << "stop\n";
    drained.status = zqb::test::waitAtMost(clean, kLongestEnd);
    drained.errors = readFile(folder / (name + "-stderr.txt"));
    drained.output = readFile(folder / (name + "-stdout.txt"));
    return drained;
}

// One launch with faults and the clean one after it.
struct Launch {
    const char* moment;
    unsigned long long seed;
    // At start-up and restart, the eligible call to refuse (from 1); while recording, 0.
    unsigned long long refusedCall;
    int meanBatch;
};

Run play(const host::Family& family, const Launch& launch) {
    Run run;
    run.name = std::string(family.name) + " " + launch.moment + " seed " + std::to_string(launch.seed);
    if (launch.refusedCall != 0) {
        run.name += " call " + std::to_string(launch.refusedCall);
    }
    run.seed = launch.seed;
    zqb::test::TempDir folder;
    zqb::test::LoopbackGateway gateway;
    serve(gateway);
    const fs::path file = folder.path() / host::kBundleIdentifier / zqb::SQLiteProvider::folderName /
                          zqb::SQLiteProvider::fileName;

    if (std::string(launch.moment) == host::kAtRestart) {
        // A clean first launch makes the database.
        run.prepared = drain(gateway, folder.path(), "prepare", [] { return true; });
    }
    const std::size_t faultyFrom = gateway.requestCount();
    run.origin = momentOf(std::chrono::steady_clock::now());
    const pid_t faulty = zqb::test::spawnProgram(
        ZQB_FAULT_HOST_PROGRAM,
        {"zqb_fault_host", "record", gateway.baseUrl(), family.name, launch.moment,
         std::to_string(launch.seed), std::to_string(launch.refusedCall), std::to_string(kBatches),
         std::to_string(launch.meanBatch)},
        childEnvironment(folder.path(), true), folder.path() / "stdout.txt", folder.path() / "stderr.txt");
    run.status = zqb::test::waitAtMost(faulty, kLongestLaunch);
    settle(gateway);
    const std::size_t cleanFrom = gateway.requestCount();
    run.errors = readFile(folder.path() / "stderr.txt");
    readFaultyLaunch(folder.path(), run);
    run.leftByFaulty = leftoversIn(file);

    run.drained = drain(gateway, folder.path(), "drain", [&file] {
        const Leftovers left = leftoversIn(file);
        return left.problem.empty() && left.events == 0 && left.reports == 0;
    });
    run.left = leftoversIn(file);
    run.uploads = uploadsOf(gateway.requests(), faultyFrom, cleanFrom);
    return run;
}

std::string describeStatus(const std::optional<int>& status) {
    if (!status) {
        return "did not end by itself within its time";
    }
    if (WIFSIGNALED(*status)) {
        return "ended by signal " + std::to_string(WTERMSIG(*status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(*status));
}

bool endedWell(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool sanitizerReport(const std::string& errors) {
    return errors.find("Sanitizer") != std::string::npos || errors.find("runtime error") != std::string::npos;
}

std::string tail(const std::string& text, std::size_t size = 2000) {
    return text.size() > size ? "..." + text.substr(text.size() - size) : text;
}

// The last stopping call of the faulty launch that returned clean: what was recorded before it is in the
// file.
const Run::Stop* lastCleanStop(const Run& run) {
    for (auto stop = run.stops.rbegin(); stop != run.stops.rend(); ++stop) {
        if (stop->clean) {
            return &*stop;
        }
    }
    return nullptr;
}

// Milliseconds since the faulty launch started.
std::string at(const Run& run, Moment moment) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(moment - run.origin) / 1e6);
    return text;
}

// How the events that arrived more than once came to.
struct Repeats {
    int64_t events = 0;
    // Sent again after the faulty launch logged the earlier upload as failed.
    int64_t afterFailedUpload = 0;
    // Sent again by the clean launch, the faulty one having ended before it read the answer.
    int64_t acrossTheEnd = 0;
    int64_t unexplained = 0;
    // Sent again with a body other than the earlier sending's where the two must be the same.
    int64_t otherBody = 0;
    std::vector<std::string> faults;
};

// Judges each sending of an event after its first against the sending before it.
Repeats judgeRepeats(const host::Family& family, const Run& run) {
    const Run::Stop* cleanStop = lastCleanStop(run);
    const auto afterCleanStopBegan = [cleanStop](Moment moment) {
        return cleanStop == nullptr || moment > cleanStop->start;
    };
    // When the faulty launch's next upload after this one arrived (never: the largest moment).
    const auto nextFaultyArrival = [&run](std::size_t index) {
        for (std::size_t next = index + 1; next < run.uploads.size(); ++next) {
            if (run.uploads[next].launch == 0) {
                return run.uploads[next].receivedAt;
            }
        }
        return std::numeric_limits<Moment>::max();
    };
    // The library logged an upload as failed while `earlier` (an index of `run.uploads`) was out: after the
    // faulty launch's upload before it reached the gateway (reports go one at a time: the library starts one
    // once it has read the answer to the last) and before the next upload, its own again (`later`) or the
    // launch's next, arrived. The failure may come before the gateway took the upload it lost.
    const auto failedWhileOut = [&run, &nextFaultyArrival](std::size_t earlier, std::size_t later) {
        Moment from = std::numeric_limits<Moment>::min();
        for (std::size_t index = earlier; index-- > 0;) {
            if (run.uploads[index].launch == 0) {
                from = run.uploads[index].receivedAt;
                break;
            }
        }
        const Moment until = std::min(run.uploads[later].receivedAt, nextFaultyArrival(earlier));
        return std::any_of(run.failedUploads.begin(), run.failedUploads.end(),
                           [&](Moment failed) { return failed > from && failed < until; });
    };

    std::map<int64_t, std::vector<std::size_t>> sendings;
    for (std::size_t index = 0; index < run.uploads.size(); ++index) {
        for (const int64_t number : run.uploads[index].numbers) {
            sendings[number].push_back(index);
        }
    }
    Repeats repeats;
    for (const auto& [number, uploads] : sendings) {
        if (uploads.size() < 2) {
            continue;
        }
        ++repeats.events;
        bool unexplained = false;
        bool acrossTheEnd = false;
        bool otherBody = false;
        std::ostringstream story;
        story << "event " << number << ":";
        for (std::size_t sending = 0; sending < uploads.size(); ++sending) {
            const Upload& upload = run.uploads[uploads[sending]];
            story << (sending == 0 ? " sent at " : "; again at ") << at(run, upload.receivedAt)
                  << " (answered "
                  << (upload.answeredAt ? "at " + at(run, *upload.answeredAt) : std::string("never"))
                  << ") by the " << (upload.launch == 0 ? "faulty" : "clean") << " launch";
            if (sending == 0) {
                continue;
            }
            const std::size_t earlierIndex = uploads[sending - 1];
            const Upload& earlier = run.uploads[earlierIndex];
            // An upload whose answer the faulty launch may have read only after its last clean stopping call
            // began, too late for that call to store the report's deletion: the launch sent no report after
            // it before then (it sends the next one only once it has dealt with the answer to the last).
            const bool endedFirst = earlier.launch == 0 && upload.launch == 1 &&
                                    afterCleanStopBegan(nextFaultyArrival(earlierIndex));
            const bool failed = family.repeatsAllowed && earlier.launch == 0 &&
                                failedWhileOut(earlierIndex, uploads[sending]);
            // Its report may have ended with the process and been made anew.
            const bool mayDiffer = endedFirst && afterCleanStopBegan(earlier.receivedAt);
            const bool sameBody = earlier.body == upload.body;
            if (!endedFirst && !failed) {
                unexplained = true;
                story << " [not excused";
                if (const Moment next = nextFaultyArrival(earlierIndex);
                    next != std::numeric_limits<Moment>::max()) {
                    story << ": the faulty launch's next upload after the earlier one arrived at "
                          << at(run, next);
                }
                story << "]";
            }
            acrossTheEnd = acrossTheEnd || endedFirst;
            if (!sameBody) {
                story << " [another body]";
                otherBody = otherBody || !mayDiffer;
            }
        }
        repeats.unexplained += unexplained ? 1 : 0;
        repeats.acrossTheEnd += !unexplained && acrossTheEnd ? 1 : 0;
        repeats.afterFailedUpload += !unexplained && !acrossTheEnd ? 1 : 0;
        repeats.otherBody += otherBody ? 1 : 0;
        if ((unexplained || otherBody) && repeats.faults.size() < 5) {
            repeats.faults.push_back(story.str());
        }
    }
    return repeats;
}

// The stopping calls a repeat is judged against, and the failed uploads.
std::string describeStops(const Run& run) {
    std::ostringstream text;
    const Run::Stop* cleanStop = lastCleanStop(run);
    if (cleanStop != nullptr) {
        text << "the last clean stopping call (" << cleanStop->call << ") ran from "
             << at(run, cleanStop->start) << " to " << at(run, cleanStop->end);
    } else {
        text << "no stopping call returned clean";
    }
    if (!run.stops.empty() && &run.stops.back() != cleanStop) {
        text << "; the last one (" << run.stops.back().call << ", not clean) from "
             << at(run, run.stops.back().start) << " to " << at(run, run.stops.back().end);
    }
    text << "; " << run.failedUploads.size() << " uploads logged as failed";
    for (std::size_t index = 0; index < run.failedUploads.size() && index < 5; ++index) {
        text << (index == 0 ? ", at " : ", ") << at(run, run.failedUploads[index]);
    }
    return text.str();
}

void judge(const host::Family& family, const Run& run) {
    SCOPED_TRACE(run.name);
    // What the last clean stopping call vouched for: every event recorded before it.
    const Run::Stop* cleanStop = lastCleanStop(run);
    const int64_t vouched = cleanStop != nullptr ? cleanStop->recordedBefore : 0;
    const auto vouchedBatches =
        std::count_if(run.batches.begin(), run.batches.end(),
                      [vouched](const auto& batch) { return batch.second < vouched; });
    const auto cleanStops =
        std::count_if(run.stops.begin(), run.stops.end(), [](const Run::Stop& stop) { return stop.clean; });
    std::vector<bool> arrived(static_cast<std::size_t>(vouched), false);
    for (const Upload& upload : run.uploads) {
        for (const int64_t number : upload.numbers) {
            if (number >= 0 && number < vouched) {
                arrived[static_cast<std::size_t>(number)] = true;
            }
        }
    }
    std::vector<int64_t> lost;
    for (int64_t number = 0; number < vouched; ++number) {
        if (!arrived[static_cast<std::size_t>(number)]) {
            lost.push_back(number);
        }
    }
    const Repeats repeats = judgeRepeats(family, run);
    const auto logged = [&run](const char* kind) {
        const auto found = run.logCounts.find(kind);
        return found == run.logCounts.end() ? 0 : found->second;
    };

    std::ostringstream summary;
    summary << run.name << ": " << describeStatus(run.status) << "; refused " << run.refused << " of "
            << run.eligibleCalls << " eligible calls";
    if (family.threads == host::Threads::hostCalls) {
        summary << " (" << run.refusedInHostCalls << " in the host's calls, " << run.refusedInInitialize
                << " in initialize)";
    }
    summary << "; vouched " << vouched << " in " << vouchedBatches << " of " << kBatches << " batches ("
            << cleanStops << " of " << run.stops.size() << " stopping calls clean), lost " << lost.size()
            << "; repeated " << repeats.events << " (" << repeats.afterFailedUpload
            << " after a failed upload, " << repeats.acrossTheEnd << " across the end of the faulty launch, "
            << repeats.unexplained << " unexplained, " << repeats.otherBody << " with another body); log:";
    for (const char* kind : kLogKinds) {
        if (logged(kind) > 0) {
            summary << " " << logged(kind) << " \"" << kind << "\"";
        }
    }
    const Leftovers& faulty = run.leftByFaulty;
    if (faulty.orphanEvents > 0 || faulty.orphanReports > 0 || faulty.orphanUsers > 0) {
        summary << "; its file held " << faulty.orphanEvents << " events and " << faulty.orphanReports
                << " reports of a missing user, " << faulty.orphanUsers << " users of a missing project";
    }
    summary << "; clean launch " << (run.drained.done ? "sent all" : "did not send all") << " ("
            << describeStatus(run.drained.status) << ")";
    std::printf("%s\n", summary.str().c_str());
    for (const auto& line : run.firstErrors) {
        std::printf("  | %s\n", line.c_str());
    }

    if (run.prepared) {
        EXPECT_TRUE(run.prepared->done && endedWell(run.prepared->status))
            << "the clean launch before the faulty one " << describeStatus(run.prepared->status)
            << "; its steps:\n"
            << run.prepared->output << "its standard error:\n"
            << tail(run.prepared->errors);
    }
    EXPECT_TRUE(endedWell(run.status))
        << "the faulty launch " << describeStatus(run.status) << "; its standard error:\n"
        << tail(run.errors);
    EXPECT_FALSE(sanitizerReport(run.errors)) << tail(run.errors, 6000);
    EXPECT_TRUE(run.tallied) << "the faulty launch did not tally its refused calls";
    EXPECT_EQ(static_cast<int>(run.batches.size()), kBatches)
        << "the ledger holds " << run.batches.size() << " of the batches";

    std::ostringstream someLost;
    for (std::size_t index = 0; index < lost.size() && index < 10; ++index) {
        someLost << " " << lost[index];
    }
    if (family.threads == host::Threads::hostCalls) {
        // A call refused memory may be dropped, with an ERROR, and its event with it (one refused inside
        // `initialize` would take every event of the launch).
        EXPECT_LE(lost.size(), run.refusedInHostCalls)
            << "more events lost than allocations refused in the host's calls:" << someLost.str();
    } else {
        EXPECT_EQ(logged(kCantInit), 0) << "the library switched itself off";
        EXPECT_EQ(logged(kNotInitialized), 0) << "calls were refused as made before the start-up";
        // A call refused memory on a library thread is tried again until it finds some: none is dropped, and
        // a stopping call that told of dropped calls (and so vouched for less) would hide their loss.
        EXPECT_EQ(logged(kCallsDropped), 0) << "stopping calls told of calls dropped for want of memory";
        EXPECT_TRUE(lost.empty()) << lost.size() << " of the " << vouched
                                  << " events the stopping calls vouched for never arrived:"
                                  << someLost.str();
    }
    std::ostringstream someRepeats;
    for (const auto& fault : repeats.faults) {
        someRepeats << "\n  " << fault;
    }
    EXPECT_EQ(repeats.unexplained, 0)
        << repeats.unexplained << " events were sent again where no answer was lost; " << describeStops(run)
        << someRepeats.str();
    EXPECT_EQ(repeats.otherBody, 0)
        << repeats.otherBody << " events were sent again in a body other than their earlier sending's; "
        << describeStops(run) << someRepeats.str();

    EXPECT_TRUE(endedWell(run.drained.status))
        << "the clean launch " << describeStatus(run.drained.status) << "; its steps:\n"
        << run.drained.output << "its standard error:\n"
        << tail(run.drained.errors);
    EXPECT_FALSE(sanitizerReport(run.drained.errors)) << tail(run.drained.errors, 6000);
    EXPECT_TRUE(run.drained.done) << "the clean launch left " << run.left.events << " events and "
                                  << run.left.reports << " reports unsent (of a user the file does not hold: "
                                  << run.left.orphanEvents << " events, " << run.left.orphanReports
                                  << " reports; users of a project it does not hold: " << run.left.orphanUsers
                                  << ")" << (run.left.problem.empty() ? "" : ": ") << run.left.problem;
}

// The family's launches at the moment: at start-up, its launches spread over the start-up's calls, one in
// each stretch of them; while recording, a few seeds.
std::vector<Launch> launchesOf(const host::Family& family, const char* moment, unsigned long long seed) {
    std::vector<Launch> launches;
    if (std::string(moment) == host::kWhileRecording) {
        for (int index = 0; index < kRecordingSeeds; ++index) {
            launches.push_back({moment, host::mix(seed + index) % 1'000'000'007, 0, kRecordingMeanBatch});
        }
        return launches;
    }
    const bool restart = std::string(moment) == host::kAtRestart;
    const auto calls = static_cast<unsigned long long>(restart ? family.restartCalls : family.startUpCalls);
    const auto runs = (static_cast<unsigned long long>(restart ? family.restartRuns : family.startUpRuns) +
                       kStartUpShare - 1) /
                      kStartUpShare;
    for (unsigned long long index = 0; index < runs; ++index) {
        const unsigned long long launchSeed = host::mix(seed + index) % 1'000'000'007;
        const unsigned long long from = index * calls / runs;
        const unsigned long long stretch = std::max((index + 1) * calls / runs - from, 1ULL);
        const unsigned long long call = runs >= calls ? index % calls : from + launchSeed % stretch;
        launches.push_back({moment, launchSeed, 1 + call, kStartUpMeanBatch});
    }
    return launches;
}

// Plays the family's launches at the moment, a few at once, and judges each.
void playFamily(const char* familyName, const char* moment) {
    const host::Family* family = host::findFamily(familyName);
    ASSERT_NE(family, nullptr) << familyName;
    const unsigned long long base = baseSeed();
    unsigned long long seed = host::mix(base);
    for (const char* text : {familyName, moment}) {
        for (const char* at = text; *at != '\0'; ++at) {
            seed = host::mix(seed ^ static_cast<unsigned char>(*at));
        }
    }
    const std::vector<Launch> launches = launchesOf(*family, moment, seed);
    std::vector<Run> runs(launches.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> players;
    for (std::size_t player = 0; player < kParallelLaunches; ++player) {
        players.emplace_back([&] {
            for (std::size_t index = next++; index < launches.size(); index = next++) {
                runs[index] = play(*family, launches[index]);
            }
        });
    }
    for (auto& player : players) {
        player.join();
    }
    unsigned long long refused = 0;
    unsigned long long eligible = 0;
    for (const Run& run : runs) {
        judge(*family, run);
        refused += run.refused;
        eligible += run.eligibleCalls;
    }
    // Under a sanitizer the library maps little memory of its own: a family of rare calls may meet none.
    if (eligible >= 20) {
        EXPECT_GT(refused, 0u) << "no launch had a call refused: the test tried nothing";
    }
    if (::testing::Test::HasFailure()) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::printf(
            "Played with ZQB_FAULT_SEED=%llu: set it to play these launches again (--gtest_filter=%s.%s)\n",
            base, test->test_suite_name(), test->name());
    }
}

TEST(WriteFaults, AtStartUp) {
    playFamily("write", host::kAtStartUp);
}
TEST(WriteFaults, WhileRecording) {
    playFamily("write", host::kWhileRecording);
}

TEST(OpenFaults, AtStartUp) {
    playFamily("open", host::kAtStartUp);
}
TEST(OpenFaults, AtRestart) {
    playFamily("open", host::kAtRestart);
}
TEST(OpenFaults, WhileRecording) {
    playFamily("open", host::kWhileRecording);
}

TEST(FsyncFaults, AtStartUp) {
    playFamily("fsync", host::kAtStartUp);
}
TEST(FsyncFaults, WhileRecording) {
    playFamily("fsync", host::kWhileRecording);
}

TEST(MmapFaults, AtStartUp) {
    playFamily("mmap", host::kAtStartUp);
}
TEST(MmapFaults, AtRestart) {
    playFamily("mmap", host::kAtRestart);
}
TEST(MmapFaults, WhileRecording) {
    playFamily("mmap", host::kWhileRecording);
}

TEST(LargeMmapFaults, AtStartUp) {
    playFamily("large-mmap", host::kAtStartUp);
}
TEST(LargeMmapFaults, WhileRecording) {
    playFamily("large-mmap", host::kWhileRecording);
}

TEST(ShmMmapFaults, AtStartUp) {
    playFamily("shm-mmap", host::kAtStartUp);
}
TEST(ShmMmapFaults, AtRestart) {
    playFamily("shm-mmap", host::kAtRestart);
}
// SQLite maps its index once, as it opens the file, and again only for a log many times longer than the
// library's checkpoints let it grow: while recording there is none to refuse.

TEST(LibraryMallocFaults, AtStartUp) {
    playFamily("library-malloc", host::kAtStartUp);
}
TEST(LibraryMallocFaults, AtRestart) {
    playFamily("library-malloc", host::kAtRestart);
}
TEST(LibraryMallocFaults, WhileRecording) {
    playFamily("library-malloc", host::kWhileRecording);
}

TEST(HostMallocFaults, AtStartUp) {
    playFamily("host-malloc", host::kAtStartUp);
}
TEST(HostMallocFaults, WhileRecording) {
    playFamily("host-malloc", host::kWhileRecording);
}

TEST(NetworkFaults, AtStartUp) {
    playFamily("network", host::kAtStartUp);
}
TEST(NetworkFaults, WhileRecording) {
    playFamily("network", host::kWhileRecording);
}

// Whether this machine lets a child run in a process-id namespace of its own, with the processes' folder of
// that namespace (which the sanitizers read their own process in).
bool ownPidNamespaces() {
    const pid_t probe =
        zqb::test::spawnProgram(kUnshare, {"unshare", "--pid", "--fork", "--mount-proc", "true"});
    int status = 0;
    return ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two launches on one folder at once, without faults, sending the backlog a launch left while the gateway
// refused: claims in the file keep each report to one sender and each event to one report, so that every
// event the recording launch vouched for arrives once. With `ownNamespace`, the second runs in a process-id
// namespace of its own, as in a sandbox: neither sees the other's process id.
void drainTwiceAtOnce(bool ownNamespace) {
    zqb::test::TempDir folder;
    zqb::test::LoopbackGateway gateway;
    serve(gateway);
    gateway.setReply("/v2/analytics/report", {500, ""});
    const fs::path file = folder.path() / host::kBundleIdentifier / zqb::SQLiteProvider::folderName /
                          zqb::SQLiteProvider::fileName;
    const pid_t recording = zqb::test::spawnProgram(
        ZQB_FAULT_HOST_PROGRAM,
        {"zqb_fault_host", "record", gateway.baseUrl(), "write", host::kWhileRecording, "1", "0",
         std::to_string(kBatches), std::to_string(kStartUpMeanBatch * 5)},
        childEnvironment(folder.path(), false), folder.path() / "stdout.txt", folder.path() / "stderr.txt");
    ASSERT_TRUE(endedWell(zqb::test::waitAtMost(recording, kLongestLaunch)))
        << readFile(folder.path() / "stderr.txt");
    ::Run recorded;
    readFaultyLaunch(folder.path(), recorded);
    const Run::Stop* vouching = lastCleanStop(recorded);
    ASSERT_NE(vouching, nullptr);
    ASSERT_GT(vouching->recordedBefore, 1000);

    // Answered after a while, so that each launch finds reports the other has in flight.
    gateway.setReply("/v2/analytics/report",
                     zqb::test::LoopbackGateway::Reply(200, "{}").delayedBy(std::chrono::milliseconds(40)));
    settle(gateway);
    const std::size_t from = gateway.requestCount();
    std::vector<pid_t> senders;
    for (const std::string name : {"first", "second"}) {
        const bool apart = ownNamespace && name == "second";
        std::vector<std::string> arguments{"zqb_fault_host", "drain", gateway.baseUrl()};
        if (apart) {
            arguments[0] = ZQB_FAULT_HOST_PROGRAM;
            arguments.insert(arguments.begin(), {"unshare", "--pid", "--fork", "--mount-proc"});
        }
        senders.push_back(zqb::test::spawnProgram(
            apart ? kUnshare : ZQB_FAULT_HOST_PROGRAM, arguments, childEnvironment(folder.path(), false),
            folder.path() / (name + "-stdout.txt"), folder.path() / (name + "-stderr.txt")));
    }
    const auto giveUpAt = std::chrono::steady_clock::now() + kLongestDrain;
    for (;;) {
        const Leftovers left = leftoversIn(file);
        if ((left.problem.empty() && left.events == 0 && left.reports == 0) ||
            std::chrono::steady_clock::now() > giveUpAt) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ofstream(folder.path() / host::kStopFile) << "stop\n";
    for (std::size_t index = 0; index < senders.size(); ++index) {
        const auto status = zqb::test::waitAtMost(senders[index], kLongestEnd);
        EXPECT_TRUE(endedWell(status))
            << describeStatus(status) << ": "
            << tail(readFile(folder.path() / (index == 0 ? "first-stderr.txt" : "second-stderr.txt")));
    }
    settle(gateway);

    std::map<int64_t, int> arrivals;
    for (const Upload& upload : uploadsOf(gateway.requests(), from, from)) {
        for (const int64_t number : upload.numbers) {
            ++arrivals[number];
        }
    }
    std::vector<int64_t> lost;
    std::vector<int64_t> twice;
    for (int64_t number = 0; number < vouching->recordedBefore; ++number) {
        const auto found = arrivals.find(number);
        if (found == arrivals.end()) {
            lost.push_back(number);
        }
    }
    for (const auto& [number, count] : arrivals) {
        if (count > 1) {
            twice.push_back(number);
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " vouched events never arrived, from " << lost.front();
    EXPECT_TRUE(twice.empty()) << twice.size() << " events arrived more than once, from " << twice.front();
}

TEST(SharedFolderSending, TwoLaunchesSendABacklogEachEventOnce) {
    drainTwiceAtOnce(false);
}

TEST(SharedFolderSending, TwoLaunchesInPidNamespacesOfTheirOwnSendABacklogEachEventOnce) {
    if (!ownPidNamespaces()) {
        GTEST_SKIP() << "this machine runs no process in a pid namespace of its own";
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        drainTwiceAtOnce(true);
    }
}

}  // namespace
