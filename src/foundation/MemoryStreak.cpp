/*
 * Counts the drops of one queue's worker and turns them into ERROR lines. A call drop opens a
 * streak that `ended()` closes with one report, with further reports while it lasts. An operation
 * drop outside a streak is reported alone at once. `report()` tells the drops made since the last
 * line.
 */
#include "foundation/MemoryStreak.hpp"

#include "foundation/FixedText.hpp"
#include "foundation/Logger.hpp"

namespace zqb {

void MemoryStreak::dropped(Drop drop) noexcept {
    ++dropped_;
    if (drop == Drop::call) {
        callsDropped_.fetch_add(1, std::memory_order_release);
    } else {
        ++operations_;
        // An operation dropped outside a streak is told at once and opens none. `report` then sees
        // a count of 1 with operations at 1, and writes the operation's line.
        if (!active_) {
            report();
            return;
        }
    }
    if (!active_) {
        active_ = true;
        lastReport_.reset();
    }
    // The clock may be the host's own (a test's): what it throws must not end the worker.
    try {
        const auto now = now_();
        // The streak's first drop only starts the clock, so a line during a streak comes no sooner
        // than `reportEvery` after it began.
        if (!lastReport_) {
            lastReport_ = now;
        } else if (now - *lastReport_ >= reportEvery) {
            report();
            lastReport_ = now;
        }
    } catch (...) {
    }
}

void MemoryStreak::ended() noexcept {
    if (!active_) {
        return;
    }
    active_ = false;
    report();
}

void MemoryStreak::report() noexcept {
    const uint64_t count = dropped_ - reported_;
    const uint64_t operations = operations_;
    reported_ = dropped_;
    operations_ = 0;
    if (count == 0) {
        return;
    }
    FixedText<256> line;
    if (count > 1) {
        line << "The queue " << queueName_ << " has dropped " << count
             << " calls in a row: there was not enough memory to run them";
    } else if (operations == 1) {
        line << "An operation of the queue " << queueName_ << " has failed: no memory could be had for it";
    } else {
        line << "A call was dropped: there was not enough memory to run it";
    }
    Logger::writeLog(ZQBLogLevel::error, line.view());
}

}  // namespace zqb
