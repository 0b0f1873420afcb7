// The host program of the fault-injection test (tests/process/FaultTest.cpp): a game that uses the library
// through its public headers alone, run under libfiu's POSIX preload (fiu_run_preload.so and
// fiu_posix_preload.so in LD_PRELOAD, as `fiu-run -x` sets them), which makes chosen system and C library
// calls fail with a real errno. It links libfiu to choose, through a callback of its own, which calls fail
// and when.
//
//   zqb_fault_host record <gateway url> <family> <moment> <seed> <refused call> <batches> <mean batch size>
//   zqb_fault_host drain <gateway url>
//
// "record" records custom events numbered from 0 in batches of random sizes, closes each batch with a
// stopping call and notes in the ledger when that call ran and whether it returned with everything recorded
// before it in the file, then the batch's first and last numbers.
// Its faults (a family of FaultHost.hpp) come at one moment. At "start-up" (a first launch) and at "restart"
// (a launch on a folder an earlier launch has used), the one refused call is the given eligible call,
// counted from just before the library's set-up calls. While "recording", calls are refused at random, at the
// family's rate, from the end of the start-up until the last stopping call has returned (the refused call is
// then 0). The seed picks the batches' sizes, the random refusals and the errno of each. Once its last
// stopping call has returned, it writes its tally of refused calls and ends at once (`_exit(0)`): only what
// the stopping calls vouched for is kept.
//
// "drain" is a clean launch on the folder, which sends what is stored until the test writes the stop file.
// The folder is XDG_DATA_HOME; the files the host leaves in it are named in FaultHost.hpp.
#include <ZQBAnalytics/ZQBAnalytics.hpp>
#include <ZQBAnalytics/ZQBEngineWrapper.hpp>
#include <ZQBAnalytics/ZQBHost.hpp>

#include "process/FaultHost.hpp"

// fiu.h declares its calls only where this is defined.
#define FIU_ENABLE 1
#include <fiu-control.h>
#include <fiu.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace host = zqb::test::fault_host;

// ---- Which calls fail -------------------------------------------------------------------------------------
// libfiu asks `decide` at every call of an enabled point, on whichever thread makes it, with its own wrappers
// disarmed for that thread meanwhile; `decide` allocates nothing and takes no lock.

// Constant-initialised thread-local flags (no allocation, no initialisation guard on first use).
// The host's own threads: its main thread.
thread_local bool onHostThread = false;
// Inside one of the host's calls of the library.
thread_local int inHostCall = 0;
// Inside the host's call of `initialize`.
thread_local bool inInitialize = false;
// Inside the host's own input and output (its ledger, its log), which never fails.
thread_local int inOwnInputOutput = 0;
// The mapping asked for by the `mmap` call now being decided on this thread.
thread_local std::size_t mappingLength = 0;
thread_local bool mappingSharedFile = false;
// Inside one of the host's stopping calls, and whether it has shown that it may not have stored what came
// before it.
thread_local bool inStoppingCall = false;
thread_local bool stopUnclean = false;

// When the library logged an upload as failed: where the gateway's answer may have been lost. Filled on
// library threads, without allocating.
constexpr std::size_t kMaxFailedUploads = 1 << 16;
std::atomic<std::size_t> failedUploads{0};
std::atomic<int64_t> failedUploadTimes[kMaxFailedUploads];

int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Injection {
    const host::Family* family = nullptr;
    std::atomic<bool> armed{false};
    unsigned long long seed = 0;
    // The eligible call to refuse (counted from 1), or 0 to refuse at random at the family's recording rate.
    std::atomic<unsigned long long> refuseCall{0};
    std::atomic<unsigned long long> calls{0};
    std::atomic<unsigned long long> refused{0};
    std::atomic<unsigned long long> refusedInHostCalls{0};
    std::atomic<unsigned long long> refusedInInitialize{0};
};

// libfiu's callback takes no context of its own.
Injection injection;

struct OwnInputOutput {
    OwnInputOutput() { ++inOwnInputOutput; }
    ~OwnInputOutput() { --inOwnInputOutput; }
};

struct HostCall {
    HostCall() { ++inHostCall; }
    ~HostCall() { --inHostCall; }
};

bool eligibleThread(host::Threads threads) {
    switch (threads) {
        case host::Threads::library:
            return !onHostThread;
        case host::Threads::hostCalls:
            return onHostThread && inHostCall > 0;
        case host::Threads::any:
            break;
    }
    return true;
}

bool eligibleMapping(host::Mappings mappings) {
    switch (mappings) {
        case host::Mappings::large:
            return mappingLength >= host::kLargeMapping;
        case host::Mappings::sharedFile:
            return mappingSharedFile;
        case host::Mappings::any:
            break;
    }
    return true;
}

int decide(const char* name, int* /*failnum*/, void** failinfo, unsigned int* /*flags*/) {
    const host::Family* family = injection.family;
    if (!injection.armed.load(std::memory_order_acquire) || inOwnInputOutput > 0 ||
        !eligibleThread(family->threads) || !eligibleMapping(family->mappings)) {
        return 0;
    }
    const unsigned long long call = injection.calls.fetch_add(1) + 1;
    const unsigned long long chosen = injection.refuseCall.load();
    const unsigned long long draw = host::mix(injection.seed ^ host::mix(call));
    const bool refuse = chosen != 0
                            ? call == chosen
                            : draw % 1'000'000 < static_cast<unsigned long long>(family->recordingRate);
    if (!refuse) {
        return 0;
    }
    int errnos = 0;
    while (errnos < host::kMaxErrnos && family->errnos[errnos] != 0) {
        ++errnos;
    }
    // The preload's wrapper sets errno to the failure's information.
    *failinfo = reinterpret_cast<void*>(static_cast<intptr_t>(family->errnos[(draw >> 32) % errnos]));
    injection.refused.fetch_add(1);
    if (onHostThread && inHostCall > 0) {
        injection.refusedInHostCalls.fetch_add(1);
    }
    if (onHostThread && inInitialize) {
        injection.refusedInInitialize.fetch_add(1);
    }
    // A stopping call refused memory may be dropped without a word: only the first drop of a streak is told.
    if (onHostThread && inStoppingCall && std::strncmp(name, "libc/mm/", 8) == 0) {
        stopUnclean = true;
    }
    return 1;
}

}  // namespace

// The size and kind of each mapping the library and SQLite ask for, for `decide` to see: these come before
// libfiu's own wrappers of `mmap` in the order symbols are looked up (the executable first), note the
// mapping and hand the call on to them. A sanitizer's run-time library maps memory through them too, before
// it has set itself up: they must not be instrumented.
using MmapFunction = void* (*)(void*, std::size_t, int, int, int, off_t);
#define ZQB_UNINSTRUMENTED __attribute__((no_sanitize("thread", "address", "undefined")))

namespace {

// Plain atomic operations, not std::atomic's members, which would be instrumented.
ZQB_UNINSTRUMENTED MmapFunction nextMmap(MmapFunction& slot, const char* name) {
    MmapFunction next = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (next == nullptr) {
        next = reinterpret_cast<MmapFunction>(dlsym(RTLD_NEXT, name));
        __atomic_store_n(&slot, next, __ATOMIC_RELEASE);
    }
    return next;
}

ZQB_UNINSTRUMENTED void* noteMapping(MmapFunction& slot, const char* name, void* address, std::size_t length,
                                     int protection, int flags, int descriptor, off_t offset) {
    mappingLength = length;
    mappingSharedFile = descriptor >= 0 && (flags & MAP_SHARED) != 0;
    void* mapped = nextMmap(slot, name)(address, length, protection, flags, descriptor, offset);
    mappingLength = 0;
    mappingSharedFile = false;
    return mapped;
}

MmapFunction nextMmapSlot = nullptr;
MmapFunction nextMmap64Slot = nullptr;

}  // namespace

extern "C" ZQB_UNINSTRUMENTED void* mmap(void* address, std::size_t length, int protection, int flags,
                                         int descriptor, off_t offset) {
    return noteMapping(nextMmapSlot, "mmap", address, length, protection, flags, descriptor, offset);
}

extern "C" ZQB_UNINSTRUMENTED void* mmap64(void* address, std::size_t length, int protection, int flags,
                                           int descriptor, off_t offset) {
    return noteMapping(nextMmap64Slot, "mmap64", address, length, protection, flags, descriptor, offset);
}

namespace {

// ---- The host ---------------------------------------------------------------------------------------------

std::filesystem::path folder() {
    const char* home = std::getenv("XDG_DATA_HOME");
    return home != nullptr ? std::filesystem::path(home) : std::filesystem::current_path();
}

int logDescriptor = -1;

// Writes the whole text, as the host's own output: never refused.
void writeAll(int descriptor, const char* data, std::size_t size) {
    OwnInputOutput own;
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

bool startsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

bool holds(const std::string& line, const char* part) {
    return line.find(part) != std::string::npos;
}

// On library threads, with memory perhaps refused: writes the line as it came, allocating nothing.
void logLine(ZQBLogLevel, const std::string& line) {
    OwnInputOutput own;
    if (startsWith(line, "ERROR Report [") && holds(line, "] submission failed")) {
        const std::size_t index = failedUploads.fetch_add(1);
        if (index < kMaxFailedUploads) {
            failedUploadTimes[index].store(monotonicNanoseconds(), std::memory_order_relaxed);
        }
    }
    if (onHostThread && inStoppingCall && startsWith(line, "ERROR") &&
        (holds(line, "are not in the file yet") || holds(line, "is dropped") ||
         holds(line, "were dropped for want of memory"))) {
        stopUnclean = true;
    }
    struct iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
    static_cast<void>(::writev(logDescriptor, parts, 2));
}

int openOwnFile(const char* name, int flags) {
    OwnInputOutput own;
    return ::open((folder() / name).c_str(), flags | O_CLOEXEC, 0600);
}

void startLibrary(const std::string& gatewayUrl, const std::function<void()>& beforeInitialize) {
    logDescriptor = openOwnFile(host::kLogFile, O_WRONLY | O_CREAT | O_APPEND);
    ZQBEngineWrapper::setEngineLoggerMessageClosure(logLine);
    ZQBAnalytics::setLogLevel(ZQBLogLevel::warning);
    ZQBHost::setBundleInfo("FaultTest", host::kBundleIdentifier, "1.0", "1");
    beforeInitialize();
    {
        HostCall call;
        ZQBAnalytics::setTestProxyUrl(gatewayUrl);
    }
    {
        HostCall call;
        inInitialize = true;
        ZQBAnalytics::initialize(host::kApplicationKey);
        inInitialize = false;
    }
    {
        HostCall call;
        ZQBHost::applicationDidBecomeActive();
    }
}

// Waits until the start-up has run: its first answer comes then. False after `limit`.
bool startedUp(std::chrono::seconds limit) {
    auto answered = std::make_shared<std::promise<void>>();
    auto future = answered->get_future();
    ZQBAnalytics::getDeviceId([answered](const std::string&) {
        OwnInputOutput own;
        answered->set_value();
    });
    return future.wait_for(limit) == std::future_status::ready;
}

void enablePoints(const host::Family& family) {
    // Done already by the preload, whose wrappers make the calls fail; not harmful again.
    fiu_init(0);
    for (const char* point : family.points) {
        if (point != nullptr && fiu_enable_external(point, 1, nullptr, 0, decide) != 0) {
            std::fprintf(stderr, "libfiu refused to enable %s\n", point);
            std::exit(3);
        }
    }
}

// Makes a stopping call and notes it in the ledger: when it ran, and whether it returned clean.
void stoppingCall(int ledger, const char* name, void (*call)(), int64_t recordedBefore) {
    stopUnclean = false;
    const int64_t start = monotonicNanoseconds();
    {
        HostCall hostCall;
        inStoppingCall = true;
        call();
        inStoppingCall = false;
    }
    const int64_t end = monotonicNanoseconds();
    const std::string line = std::string(host::kLedgerStop) + " " + name + " " +
                             std::to_string(recordedBefore) + " " + std::to_string(start) + " " +
                             std::to_string(end) + " " + (stopUnclean ? "0" : "1") + "\n";
    writeAll(ledger, line.data(), line.size());
}

void recordEvent(int64_t number) {
    HostCall call;
    ZQBCustomEventParameters parameters;
    parameters.add("n", number);
    ZQBAnalytics::customEvent(host::kEventName, parameters);
}

// `refusedCall`: at start-up, the eligible call to refuse, counted from 1; while recording, 0.
int runRecording(const std::string& gatewayUrl, const host::Family& family, unsigned long long seed,
                 unsigned long long refusedCall, int batches, int meanBatchSize) {
    injection.family = &family;
    injection.seed = seed;
    injection.refuseCall.store(refusedCall);
    enablePoints(family);
    const bool atStartUp = refusedCall != 0;
    startLibrary(gatewayUrl, [atStartUp] {
        if (atStartUp) {
            injection.armed.store(true, std::memory_order_release);
        }
    });
    if (!atStartUp) {
        // A launch before the faults: its start-up has run on an intact folder.
        if (!startedUp(std::chrono::seconds(30))) {
            std::fprintf(stderr, "the start-up did not run within 30 s\n");
        }
        injection.armed.store(true, std::memory_order_release);
    }
    const int ledger = openOwnFile(host::kLedgerFile, O_WRONLY | O_CREAT | O_APPEND);
    int64_t number = 0;
    for (int batch = 0; batch < batches; ++batch) {
        const int64_t first = number;
        // From a single event to bursts that the library stores more slowly than they come.
        const auto size = 1 + host::mix(seed + static_cast<unsigned long long>(batch)) %
                                  static_cast<unsigned long long>(2 * meanBatchSize - 1);
        for (unsigned long long index = 0; index < size; ++index) {
            recordEvent(number++);
        }
        stoppingCall(ledger, "applicationWillResignActive", ZQBHost::applicationWillResignActive, number);
        if (batch % 2 == 1) {
            stoppingCall(ledger, "applicationDidEnterBackground", ZQBHost::applicationDidEnterBackground,
                         number);
        }
        const std::string line = std::string(host::kLedgerBatch) + " " + std::to_string(first) + " " +
                                 std::to_string(number - 1) + "\n";
        writeAll(ledger, line.data(), line.size());
        HostCall call;
        ZQBHost::applicationDidBecomeActive();
    }
    injection.armed.store(false, std::memory_order_release);
    // An upload that fails after this one was under way as the process ends, whose end loses the answer
    // anyway.
    const std::size_t failed = std::min(failedUploads.load(), kMaxFailedUploads);
    std::string tally =
        std::to_string(injection.calls.load()) + " " + std::to_string(injection.refused.load()) + " " +
        std::to_string(injection.refusedInHostCalls.load()) + " " +
        std::to_string(injection.refusedInInitialize.load()) + " " + std::to_string(failed) + "\n";
    for (std::size_t index = 0; index < failed; ++index) {
        tally += std::to_string(failedUploadTimes[index].load(std::memory_order_relaxed)) + "\n";
    }
    const int faults = openOwnFile(host::kFaultsFile, O_WRONLY | O_CREAT | O_TRUNC);
    writeAll(faults, tally.data(), tally.size());
    // Only what the stopping calls vouched for is kept: nothing of the library's exit runs.
    std::fflush(nullptr);
    ::_exit(0);
}

// Its progress goes to its standard output, for the test to tell where a launch that did not end stood.
void progress(const char* step) {
    std::printf("%s\n", step);
    std::fflush(stdout);
}

int runDrain(const std::string& gatewayUrl) {
    startLibrary(gatewayUrl, [] {});
    progress("initialised");
    if (!startedUp(std::chrono::seconds(30))) {
        std::fprintf(stderr, "the start-up did not run within 30 s\n");
        return 1;
    }
    progress("started up");
    ::close(openOwnFile(host::kReadyFile, O_WRONLY | O_CREAT));
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(folder() / host::kStopFile)) {
        if (std::chrono::steady_clock::now() > giveUpAt) {
            std::fprintf(stderr, "not told to stop within 60 s\n");
            return 1;
        }
        ZQBAnalytics::sendBufferedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    progress("told to stop");
    ZQBHost::applicationWillTerminate();
    progress("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    onHostThread = true;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc == 9) {
        const host::Family* family = host::findFamily(argv[3]);
        const std::string moment = argv[4];
        const unsigned long long call = std::strtoull(argv[6], nullptr, 10);
        if (family == nullptr ||
            (moment != host::kAtStartUp && moment != host::kAtRestart && moment != host::kWhileRecording) ||
            (moment == host::kWhileRecording) != (call == 0)) {
            std::fprintf(stderr, "unknown family %s, or moment %s, or refused call %s for it\n", argv[3],
                         argv[4], argv[6]);
            return 2;
        }
        return runRecording(argv[2], *family, std::strtoull(argv[5], nullptr, 10), call, std::atoi(argv[7]),
                            std::atoi(argv[8]));
    }
    if (mode == "drain" && argc == 3) {
        return runDrain(argv[2]);
    }
    std::fprintf(
        stderr,
        "usage: zqb_fault_host record <gateway url> <family> <moment> <seed> <refused call> <batches> <mean "
        "batch size>\n"
        "       zqb_fault_host drain <gateway url>\n");
    return 2;
}
