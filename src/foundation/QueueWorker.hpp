#pragma once

#include "foundation/ProcessExit.hpp"
#include "foundation/QueueState.hpp"

#include <memory>

namespace zqb {

// What a queue's worker thread does: takes the operations one at a time and runs them, sleeps when there are
// none, gives back what they held, reports refusals and streaks, and, once the process exits, stands still
// but for the finish the exit asks of it.
//
// The worker sleeps, and the exit waits, on futexes rather than condition variables: waking a sleeper takes
// no lock (a condition variable's signal takes one inside the C library), so the exit can wake the worker
// whatever thread it interrupted, and adding an operation to a sleeping queue costs one system call.
class QueueWorker {
public:
    // The worker thread's function: runs the queue's operations until it stops, started again should it ever
    // throw.
    static void work(const std::shared_ptr<QueueState>& state) noexcept;

    // The queue whose worker this thread is, while it runs; none on other threads.
    static QueueState* current() noexcept;

    // Wakes a sleeping worker; takes no lock.
    static void wake(QueueState& state);
    // Tells the waiters that something changed.
    static void notifyWaiters(QueueState& state);

    // The exiting thread's part of `QueueManager::finishAtExit`: asks the worker for the finish and waits for
    // it until `returnBy`, without a lock.
    static void finishAtExit(QueueState& state, ProcessExit::TimePoint startBy,
                             ProcessExit::TimePoint returnBy);

private:
    static void run(const std::shared_ptr<QueueState>& state);
    // The worker's end once the process exits: it waits for the end of the process, or of its queue, instead
    // of ending, as an ending thread's thread-local destructors would run while the exit destroys what they
    // use.
    static void standStill(QueueState& state);
    // The worker's part of `finishAtExit`.
    static void finishQueued(QueueState& state, ProcessExit::TimePoint startBy);
    // Runs one taken operation and counts it as finished.
    static void runTaken(QueueState& state, QueueNode* node);
    // True when an operation arrived within a short busy wait; false at once when the queue is stopping or
    // suspended.
    static bool awaitWork(const QueueState& state);
    // Every batch of operations and before it sleeps: gives back to the bound what ran, and reports the
    // refusals when a report is due.
    static void settleBound(QueueState& state);
    static void reportRefusals(QueueState& state);
};

}  // namespace zqb
