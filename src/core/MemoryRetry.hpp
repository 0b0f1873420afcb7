#pragma once

#include "database/DatabaseProtocol.hpp"
#include "foundation/MemoryStreak.hpp"

#include <functional>
#include <memory>

namespace zqb {

// Runs a step of the library's work on the income queue (a host's call, a transition of the application)
// and runs it again, after a short pause, when it failed for want of memory before anything it did reached
// the database: an allocation that threw out of it, or a write that the database refused for want of memory
// with none done (the step went on, or stopped with any failure). So the event it was to store is stored once
// memory is back, and none twice: a step that stored something before it failed is not repeated. After a few
// attempts the step is dropped into the queue's `MemoryStreak`, which tells it; while the streak lasts, a
// step is tried once, without a pause.
class MemoryRetry {
public:
    static constexpr int attempts = 5;
    // The pause after the first failed attempt; it doubles after each.
    static constexpr int firstPauseMilliseconds = 1;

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
