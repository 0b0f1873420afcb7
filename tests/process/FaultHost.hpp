#pragma once

// What the fault-injection test's host program (FaultHost.cpp) and the test that judges it (FaultTest.cpp)
// share: the host's identity, the files it leaves in its folder, and the families of failures it injects.
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace zqb::test::fault_host {

constexpr const char* kApplicationKey = "fault-test-key";
constexpr const char* kBundleIdentifier = "com.example.faulttest";
constexpr const char* kEventName = "fault-probe";

// Files the host writes into the folder it is given (its XDG_DATA_HOME).
// Its lines, as they happen (times are CLOCK_MONOTONIC nanoseconds, which the test's own clock shares):
//   "stop <call> <events recorded before it> <start> <end> <clean>" once a stopping call has returned; clean
//     (1) when it logged no ERROR that events are not in the file or that it, or calls made before it, were
//     dropped, and no allocation was refused inside it (a dropped call may go untold): what was recorded
//     before it is in the file;
//   "batch <first> <last>" once the stopping calls that close events first..last have returned.
constexpr const char* kLedgerFile = "ledger.txt";
constexpr const char* kLedgerStop = "stop";
constexpr const char* kLedgerBatch = "batch";
// Every log line of the library, as its closure received it.
constexpr const char* kLogFile = "host.log";
// "<eligible calls> <refused> <refused inside the host's calls> <refused inside its initialize>
// <failed uploads>", then the time of each failed upload (an ERROR "Report [...] submission failed") one a
// line, written as the faulty launch ends.
constexpr const char* kFaultsFile = "faults.txt";
// Written by a clean launch once its start-up has run; it ends once the test has written the stop file.
constexpr const char* kReadyFile = "ready.txt";
constexpr const char* kStopFile = "stop.txt";

// Where a refused call may happen.
enum class Threads {
    any,        // on every thread, the host's own input and output excepted
    library,    // on the library's threads only
    hostCalls,  // on the host's thread, inside its calls of the library only
};

// Which mappings a refusal of `mmap` may hit.
enum class Mappings {
    any,
    large,       // of 120 KiB and more: the write journal's chunks, the queue's slabs
    sharedFile,  // of a file, shared: SQLite's index of its write-ahead log (the -shm file)
};

constexpr std::size_t kLargeMapping = 120 * 1024;
constexpr int kMaxPoints = 8;
constexpr int kMaxErrnos = 4;

struct Family {
    const char* name;
    // libfiu's failure points of the family; unused entries are null. A name ending in "*" covers every
    // point it begins.
    const char* points[kMaxPoints];
    // The errno a refused call sets, picked at random among these (unused entries are 0).
    int errnos[kMaxErrnos];
    Threads threads;
    Mappings mappings;
    // About as many eligible calls as a first launch makes from its set-up calls (`setTestProxyUrl`,
    // `initialize`) to the end of its start-up, while it builds its database; the count varies a little from
    // launch to launch with the order of the library's threads. The family plays this many launches at
    // start-up, each refusing one of these calls, spread over them.
    int startUpCalls;
    int startUpRuns;
    // The same for a launch on a folder whose database a launch before it made (none: not played then).
    int restartCalls;
    int restartRuns;
    // While recording, each eligible call is refused with this chance, in millionths.
    int recordingRate;
    // Whether a refused call may lose an answer the gateway sent, as one on the network may: the library
    // then logs the upload as failed and sends the report again (at-least-once).
    bool repeatsAllowed;
};

// clang-format off
constexpr Family kFamilies[] = {
    {"write",
     {"posix/io/rw/write", "posix/io/rw/pwrite", "posix/io/rw/writev", "posix/io/rw/pwritev",
      "posix/io/rw/ftruncate", "posix/io/rw/truncate"},
     {EIO, ENOSPC, EINTR}, Threads::any, Mappings::any, 30, 15, 0, 0, 20'000, false},
    // Every opening while recording: there are only a couple (the folder, to sync it after a checkpoint).
    {"open", {"posix/io/oc/open"}, {EIO, EACCES, EMFILE, ENOMEM}, Threads::any, Mappings::any, 32, 32, 19, 19,
     1'000'000, false},
    {"fsync", {"posix/io/sync/fsync", "posix/io/sync/fdatasync", "linux/io/sync_file_range"}, {EIO},
     Threads::any, Mappings::any, 6, 6, 0, 0, 500'000, false},
    {"mmap", {"posix/mm/mmap"}, {ENOMEM, EAGAIN}, Threads::any, Mappings::any, 3, 3, 3, 3, 100'000, false},
    // Nearly a third of the large mappings refused while recording: refusing every one made the library
    // write the same events again and again, gigabytes within seconds.
    {"large-mmap", {"posix/mm/mmap"}, {ENOMEM}, Threads::any, Mappings::large, 2, 2, 0, 0, 300'000, false},
    {"shm-mmap", {"posix/mm/mmap"}, {ENOMEM, EAGAIN}, Threads::any, Mappings::sharedFile, 1, 2, 1, 2, 0, false},
    // A refused allocation while the gateway's answer is read, before its status arrived, loses that answer
    // as a network failure does, and the upload is logged as failed. (One refused once the status was read
    // must not: the report was accepted.)
    // While recording, one allocation in 2,000 is refused: each call then meets a refusal now and then, and
    // a packing of a report nearly always, yet a call tried again at once almost always finds memory. Nothing
    // may be lost.
    {"library-malloc", {"libc/mm/malloc", "libc/mm/calloc", "libc/mm/realloc"}, {ENOMEM}, Threads::library,
     Mappings::any, 3600, 12, 3600, 12, 500, true},
    // Nearly all of a start-up's are those of `initialize`.
    {"host-malloc", {"libc/mm/malloc", "libc/mm/calloc", "libc/mm/realloc"}, {ENOMEM}, Threads::hostCalls,
     Mappings::any, 3000, 12, 0, 0, 200, false},
    {"network", {"posix/io/net/*"}, {ECONNRESET, ECONNREFUSED, ETIMEDOUT, EPIPE}, Threads::any,
     Mappings::any, 12, 6, 0, 0, 50'000, true},
};
// clang-format on

inline const Family* findFamily(const char* name) {
    for (const Family& family : kFamilies) {
        if (std::strcmp(family.name, name) == 0) {
            return &family;
        }
    }
    return nullptr;
}

// The moments a launch's faults are injected at: "start-up" (one refused call among the first ones of a
// first launch, from a fresh folder, while the database is made), "restart" (the same in a launch on a
// folder whose database a clean launch made) and "recording" (calls refused at random from the end of the
// start-up to the last stopping call).
constexpr const char* kAtStartUp = "start-up";
constexpr const char* kAtRestart = "restart";
constexpr const char* kWhileRecording = "recording";

// The random draws of a seeded run: the same seed gives the same draws in the same order.
inline unsigned long long mix(unsigned long long value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

}  // namespace zqb::test::fault_host
