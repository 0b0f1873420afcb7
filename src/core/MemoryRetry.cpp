#include "core/MemoryRetry.hpp"

#include "foundation/QueueManager.hpp"

#include <chrono>
#include <new>
#include <thread>

namespace zqb {

bool MemoryRetry::run(const std::function<void()>& step) const {
    const auto database = database_.lock();
    const auto tally = [&] { return database ? database->writeTally() : DatabaseProtocol::WriteTally{}; };
    // One try: whether the step is done with (ran to its end, or stored something); a failure that is not
    // memory's, or that follows a write, goes on.
    const auto done = [&] {
        const auto before = tally();
        try {
            step();
            const auto after = tally();
            return after.refusedForNow == before.refusedForNow || after.done != before.done;
        } catch (const std::bad_alloc&) {
            // What it stored stays, and is not stored twice: the rest of the step is given up.
            if (!database || tally().done != before.done) {
                throw;
            }
        } catch (...) {
            // A step that stops at a write refused for want of memory (rather than write what depends on
            // it) is memory's failure too.
            const auto after = tally();
            if (!database || after.done != before.done || after.refusedForNow == before.refusedForNow) {
                throw;
            }
        }
        return false;
    };
    // Memory that the calls before found short is not waited for again call after call.
    const int allowedRounds = streak_->active() ? 1 : rounds;
    for (int round = 1;; ++round) {
        for (int attempt = 0; attempt < triesAtOnce; ++attempt) {
            if (done()) {
                return true;
            }
        }
        if (round >= allowedRounds) {
            streak_->dropped(MemoryStreak::Drop::call);
            return false;
        }
        // A stopping call waiting behind counts the pause as a failure's.
        QueueManager::FailureWait waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(firstPauseMilliseconds << (round - 1)));
    }
}

}  // namespace zqb
