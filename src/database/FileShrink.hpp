#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zqb {

class Connection;
class WriteGroup;

// Gives the disk back the pages a backlog left free in the database file once it was sent: SQLite reuses
// free pages for later rows but never shortens the file on its own, and a week offline left 200 MB of them.
//
// A file made for it ("PRAGMA auto_vacuum=INCREMENTAL" before its first table, as the new file's image is)
// keeps a map of its pages, so that SQLite can move the pages in use at its end into free ones further in
// and cut the end off, a few pages at a time ("PRAGMA incremental_vacuum(N)"): a write transaction like any
// other, which a kill at any moment leaves done or undone. The write-ahead log hands the shorter file on at
// its next checkpoint, which ends by cutting the file to its pages, in the chunks it grows by (`FileRoom`);
// the last step asks for that checkpoint.
//
// When: a deletion (a report the gateway accepted, events packed into a report), and the opening (a file an
// earlier launch left), count the file's pages; where at least `startFreeBytes` are free, the file is
// looked at once nothing has been deleted for `quietMilliseconds`. Then it goes step by step on the writer
// queue, each step only while nothing else waits there (the host's calls go first, and a stopping call
// waits for at most one step), no group is open and no write waits for the file (a step would take the
// group's place, or a failing file's), each in a transaction of its own of at most `stepBytes`, on the
// file's write lock taken without waiting for another process that holds it, and `pauseMilliseconds` after
// the last. A step that cannot run now is tried again `quietMilliseconds` later.
//
// How far: it begins only once at least as many pages are free as are in use (a backlog sent, not one being
// sent, whose pages would be moved only to be freed), and it stops with `keptFreeBytes` free, which the
// next writes take before the file grows again: the file never shrinks by what it grows by next.
//
// A file made without the map (by an earlier version) is converted once, by a whole rewrite (VACUUM), only
// while it is nearly empty (at most `convertedLiveBytes` in use, as after a drain): the rewrite then takes
// milliseconds and little room, which is looked for first. It is atomic too: a kill leaves the file as it
// was.
//
// Every member runs under the connection's serialisation.
class FileShrink {
public:
    enum class Event {
        due,   // on a timer thread
        step,  // on the writer queue
    };
    struct Schedule {
        // Delivers `event` on the writer queue, behind the operations waiting there.
        std::function<void(Event)> post;
        // Delivers `event` after `delayMs`, on a thread that is not the writer queue.
        std::function<void(int64_t delayMs, Event)> runAfter;
        // On the writer queue: whether it has nothing else to do now (work that can wait runs only then).
        std::function<bool()> idle;
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    static constexpr int64_t quietMilliseconds = 1000;
    static constexpr int64_t stepBytes = 512 * 1024;
    // Between two steps: the write lock is let go long enough for another process's writer, which polls
    // for it every few milliseconds, to take it first; and the writer queue runs empty meanwhile.
    static constexpr int64_t pauseMilliseconds = 20;
    static constexpr int64_t startFreeBytes = 4 * 1024 * 1024;
    static constexpr int64_t keptFreeBytes = 1024 * 1024;
    static constexpr int64_t convertedLiveBytes = 1024 * 1024;
    // Checkpoints tried at the end, a quiet period apart, while another connection keeps the log from being
    // copied whole (and the file from being cut).
    static constexpr int finalCheckpoints = 10;

    FileShrink(Connection& connection, WriteGroup& group, Schedule schedule)
        : connection_(connection), group_(group), schedule_(std::move(schedule)) {}

    // Pages may have come free (rows were deleted), or the file was opened: where the file holds enough
    // free pages to begin with, or is to be converted, it is looked at once nothing has been deleted for
    // `quietMilliseconds`. Never throws.
    void lookLater() noexcept;
    void handle(Event event) noexcept;

private:
    struct Pages;
    enum class Outcome { more, later, done };

    // Whether the file, as counted, may have something to give back, or is to be converted.
    bool worthALook(const Pages& pages) const;
    Outcome step();
    Outcome vacuumStep(const Pages& seen);
    Outcome convert(const Pages& seen);
    // The log copied into the file, which is cut to its pages then.
    Outcome finish();
    void after(int64_t delayMs);

    Connection& connection_;
    WriteGroup& group_;
    Schedule schedule_;
    // A look is due or under way: a timer or a step is on its way.
    bool armed_ = false;
    // Steps have begun and go on until `keptFreeBytes` are left.
    bool shrinking_ = false;
    int checkpointsLeft_ = 0;
    std::chrono::steady_clock::time_point lastFreed_{};
};

}  // namespace zqb
