#pragma once

#include "database/DatabaseProtocol.hpp"

#include <functional>
#include <memory>

namespace zqb {

// Runs a step of the library's work on the income queue (a host's call, a transition of the application)
// and runs it again, after a short pause, when it failed for want of memory before anything it did reached
// the database: an allocation that threw out of it, or a write that the database refused for want of memory
// with none done (the step went on, or stopped with any failure). So the event it was to store is stored once memory is back, and none twice: a step that
// stored something before it failed is not repeated. After a few attempts the step is dropped with an ERROR
// whose text needs no memory.
class MemoryRetry {
public:
    static constexpr int attempts = 5;
    // The pause after the first failed attempt; it doubles after each.
    static constexpr int firstPauseMilliseconds = 1;

    // `database`: where the step's writes go; without it a step is run once.
    explicit MemoryRetry(std::weak_ptr<DatabaseProtocol> database) : database_(std::move(database)) {}

    // Whether the step ran to its end (also when it stored nothing because memory stayed short: false).
    bool run(const std::function<void()>& step) const;

private:
    std::weak_ptr<DatabaseProtocol> database_;
};

}  // namespace zqb
