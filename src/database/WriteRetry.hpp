#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zqb {

// When a group of writes that failed for a reason that may pass is tried again, and what its failures say of
// the connection. Each attempt repeats the whole group, so the pause grows with what an attempt costs:
// - on a full disk, one that lasts: at least `minimumRetryMilliseconds`, at most `maximumRetryMilliseconds`;
// - on a failure that usually passes at once (an I/O error, want of memory, a lock another process holds): a
//   short one, `firstShortRetryMilliseconds`, that doubles while the failures last, to the same maximum.
// A connection that failed read-only, or with I/O errors `reconnectAfterIoErrors` times in a row, is to be
// opened again before the next attempt: SQLite opens a file read-only, without a word, when opening it for
// writing fails once, and such a connection never writes again, nor, often, one whose file handles keep
// failing.
class WriteRetry {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr int64_t minimumRetryMilliseconds = 1000;
    static constexpr int64_t maximumRetryMilliseconds = 30000;
    static constexpr int64_t firstShortRetryMilliseconds = 25;
    static constexpr int reconnectAfterIoErrors = 2;

    // An attempt that began at `started` failed at `now` with SQLite's result `code`; `diskFull` says whether
    // the disk is still short of room. The pause before the next attempt, which is due from then on.
    int64_t failed(int code, bool diskFull, TimePoint started, TimePoint now);
    // An attempt succeeded: the streak is over.
    void succeeded();

    // A failure streak is under way: nothing has succeeded since its first failure.
    bool failing() const { return failuresInARow_ > 0; }
    int failuresInARow() const { return failuresInARow_; }
    // SQLite's result code of the streak's last failure.
    int lastFailure() const { return lastFailure_; }
    // The last failure was another connection's lock on the file: trying again at once only waits for it
    // once more.
    bool lockedOut() const;
    // A group of `writes` that keeps failing for a reason other than a full disk (a write refused now and
    // then) fails the more surely the larger it is: the piece it goes in, halved at each failure.
    std::size_t piece(std::size_t writes) const;
    bool due(TimePoint now) const { return now >= nextAttempt_; }

    // The failures say the connection cannot write: it is to be opened again first.
    bool reconnectWanted() const { return reconnectWanted_; }
    void reconnected();

private:
    int lastFailure_ = 0;
    int failuresInARow_ = 0;
    int ioErrorsInARow_ = 0;
    bool reconnectWanted_ = false;
    TimePoint nextAttempt_{};
};

}  // namespace zqb
