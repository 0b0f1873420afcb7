#pragma once

#include "database/SQLiteProvider.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace zqb::test {

// The writer queue of a grouping provider, run by hand: what is posted there waits for `runPosted` or
// `runNext`, timers fire as `advance` moves the clock past them, and the clock moves only then. With
// `givesPagesBack`, the provider gives its file's free pages back too, while the test says the queue is
// `idle`.
class ManualWriter {
public:
    // A provider of the test's file whose writes share groups on this queue.
    std::shared_ptr<SQLiteProvider> groupedProvider();

    SQLiteProvider::WriterQueue queue();
    std::size_t postedCount() const { return posted_.size(); }
    // Runs what is posted now (not what that posts meanwhile).
    void runPosted();
    // Runs the operation posted first; false when none was.
    bool runNext();
    // Timers run off the writer queue.
    void advance(int64_t ms);

    bool onQueue = true;
    int64_t nowMs = 0;
    bool givesPagesBack = false;
    bool idle = true;

private:
    std::deque<std::function<void()>> posted_;
    std::multimap<int64_t, std::function<void()>> timers_;
};

}  // namespace zqb::test
