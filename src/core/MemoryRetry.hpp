#pragma once

#include "database/DatabaseProtocol.hpp"
#include "foundation/MemoryStreak.hpp"

#include <functional>
#include <memory>

namespace zqb {

// Runs a step of the library's work on the income queue (a host's call, a transition of the application)
// and runs it again when it failed for want of memory before anything it did reached the database: an
// allocation that threw out of it, or a write that the database refused for want of memory with none done
// (the step went on, or stopped with any failure). So the event it was to store is stored once memory is
// back, and none twice: a step that stored something before it failed is not repeated.
//
// A refused allocation is seldom refused again at once: a step is tried again at once a few times
// (`triesAtOnce` in all) before it waits. Then it is tried as many times again after each of a few pauses
// that double, before it is dropped into the queue's `MemoryStreak`, which tells it. While the streak lasts
// (memory short for good), a step has only its tries at once, without a pause.
class MemoryRetry {
public:
    static constexpr int triesAtOnce = 4;
    // The rounds of tries at once outside a streak, the first included; a pause comes before each other one.
    static constexpr int rounds = 5;
    // The pause before the second round; it doubles before each next.
    static constexpr int firstPauseMilliseconds = 1;
    // The most tries a step has.
    static constexpr int attempts = rounds * triesAtOnce;

    // `database`: where the step's writes go; without it a step is run once. `streak`: that of the queue the
    // steps run on, which outlives this.
    MemoryRetry(std::weak_ptr<DatabaseProtocol> database, MemoryStreak& streak)
        : database_(std::move(database)), streak_(&streak) {}

    // Whether the step ran to its end (also when it stored nothing because memory stayed short: false).
    bool run(const std::function<void()>& step) const;

private:
    std::weak_ptr<DatabaseProtocol> database_;
    MemoryStreak* streak_;
};

}  // namespace zqb
