#pragma once

#include "foundation/LibraryThread.hpp"
#include "foundation/MemoryStreak.hpp"
#include "foundation/ProcessExit.hpp"
#include "foundation/QueueBound.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zqb {

struct QueueNode;
struct QueueState;

// A serial operation queue: one worker thread runs the added blocks one at a time, in the order added.
// Seven process-wide instances carry the library's work; tests may create their own.
//
// Once the process has begun to exit (`ProcessExit`), a worker finishes the operation under way and runs no
// other: operations still queued, and those added later, stay in the queue, and the waits below return.
// The income queue alone is let finish what the host had queued (see `finishAtExit`).
//
// Every public call of the library adds an operation to the income queue from the host's threads, so adding
// is kept free of locks: the operation goes into one allocation (`QueueNode`) linked into a multi-producer
// list (`QueueState`) with one atomic exchange, and the worker (`QueueWorker`) is woken only when it sleeps.
// Pausing, cancelling and the waits are rare and take a lock of their own. The operation's memory comes from
// `BlockPool`, which the worker gives it back to; a worker whose queue has run empty lets the pool return
// what a drained backlog left.
//
// A queue may be given a bound (`QueueBound`) on what its waiting operations hold: the host's calls are then
// offered (`offerOperation`) and refused beyond it, while the library's own operations are always taken and
// counted. The worker reports the refusals.
//
// An exception that an operation throws ends that operation only: the worker logs it, without composing its
// line on the heap, and goes on.
//
// The members that are templates are defined in QueueManagerTemplates.hpp, which this header includes.
class QueueManager {
public:
    using Operation = std::function<void()>;

    explicit QueueManager(std::string name);
    // A queue whose host calls are refused beyond `limitBytes` waiting; `now` times the reports of refusals.
    QueueManager(std::string name, std::size_t limitBytes,
                 QueueBound::Clock now = &std::chrono::steady_clock::now);
    // Drops the operations still waiting, lets the running one finish and joins the worker. When the last
    // owner is released on the worker itself, the worker is detached instead of joined.
    ~QueueManager();

    QueueManager(const QueueManager&) = delete;
    QueueManager& operator=(const QueueManager&) = delete;

    // Any callable without arguments; an empty `std::function` (or null pointer) is ignored.
    void addOperation(std::nullptr_t) {}
    template <typename Callable>
    void addOperation(Callable&& operation);

    // A host's call, which holds `heapBytes` in the heap besides its operation: added as `addOperation`
    // does, unless the queue's bound refuses it (counted, reported by the worker later); one admitted
    // `always` is counted but never refused. True when added. Never waits for room.
    template <typename Callable>
    bool offerOperation(Callable&& operation, std::size_t heapBytes,
                        QueueBound::Admission admission = QueueBound::Admission::bounded);
    // The queue's bound, if it has one.
    const QueueBound* bound() const;
    // Counts memory held elsewhere for the queue's work (writes waiting for the file) against its bound, as
    // its waiting operations are: positive when taken, negative when given back. Usable for as long as its
    // holder likes, after the queue is gone too; counts nothing for a queue without a bound.
    std::function<void(std::ptrdiff_t)> heldCounter() const;
    // The worker's streak of operations dropped for want of memory; for its operations only.
    MemoryStreak& memoryStreak() const;

    // The bytes an operation of this type takes while it waits: the block class it comes from.
    template <typename Callable>
    static constexpr std::size_t nodeBytes();

    // Operations waiting plus the one running.
    std::size_t operationCount() const;
    // The operations run or dropped so far: on the worker, the same number throughout an operation, and a
    // new one for each.
    uint64_t operationsFinished() const;
    // On the worker, once no more than a few operations are left: gives back what the operations it ran took,
    // a drained backlog's slabs included, as it does when the queue has run empty. For work that shows
    // others the backlog done (a commit) before the worker is back at its empty queue.
    void settleNearlyDrained() const;
    bool isExecuting() const;

    // Drops the operations waiting; the running one finishes. Refused, with an error line, once the queue
    // refuses cancellation.
    void cancelAll();
    // For a queue whose operations may hold an object by address that an operation queued behind them
    // deletes: dropping them would delete it while one of them may still run. From here on `cancelAll` drops
    // nothing, and a destructor that runs inside one of the queue's own operations leaves the waiting ones
    // undestroyed (what they hold stays allocated) instead of deleting them under the running one.
    void refuseCancellation();
    // Operations already running finish; queued and later ones wait until `resume()`.
    void pause();
    void resume();
    bool isSuspended() const;

    // Blocks until no operation waits or runs. Called from an operation of this very queue, the wait could
    // never end (the caller is the operation it would wait for), so it returns false at once without waiting;
    // the caller then does inline what it would have waited for. False as well when the process exits first.
    bool waitUntilAllOperationsAreFinished();
    // As above, but also returns (false) once the queue is suspended and its running operation, if any, has
    // finished: a paused queue may stay paused for as long as the application stays in the background, and
    // a waiter must not hang on it. True only when the queue ran empty.
    bool waitUntilAllOperationsAreFinishedOrSuspended();
    // Adds `operation` and blocks until it has run, and with it every operation added before it, or has been
    // dropped (a cancellation); or until the queue is suspended with nothing running, or destroyed, or the
    // process exits. Operations added meanwhile are not waited for, also those that `operation` adds itself,
    // so steady work from other threads cannot keep the caller waiting: the wait is for this operation, not
    // for a count, which another thread's operation, added in between, could make include it. True when it
    // has gone (run or dropped) with the queue still standing. Where a wait could never end (an operation of
    // this queue) it is added and false returned at once.
    template <typename Callable>
    bool addOperationAndWaitOrSuspended(Callable&& operation);
    // How a bounded wait (`addOperationAndWaitUnlessFailing`) ended.
    struct BoundedWait {
        enum class End {
            // The operation has gone (run or dropped), and with it everything added before it.
            gone,
            // The queue spent the bound on failures meanwhile: the caller returns before the operation ran.
            gaveUp,
            // Suspended with nothing running, destroyed, exiting, or a wait that could never end.
            otherwise
        };
        End end = End::otherwise;
        // On `gaveUp`: the operations added up to this one, itself included, that had not run yet.
        std::size_t notRun = 0;
    };
    // As `addOperationAndWaitOrSuspended`, but the wait lasts only while the queue gets on with its work:
    // once its operations have spent `failureBound` of the wait on failures (`FailureWait`), the caller
    // returns with what is left. A backlog that the queue runs through is waited for whole.
    template <typename Callable>
    BoundedWait addOperationAndWaitUnlessFailing(Callable&& operation,
                                                 std::chrono::milliseconds failureBound);

    // Held on a queue's worker while its operation waits on a failure that may pass (a retry's pause, a lock
    // another process keeps): callers of `addOperationAndWaitUnlessFailing` count that time against their
    // bound. On any other thread it does nothing. Nests.
    class FailureWait {
    public:
        FailureWait();
        ~FailureWait();
        FailureWait(const FailureWait&) = delete;
        FailureWait& operator=(const FailureWait&) = delete;

    private:
        QueueState* state_;
        std::chrono::steady_clock::time_point start_;
    };

    // As above for an operation that does nothing: every operation added before this call has gone.
    bool waitUntilQueuedOperationsAreFinishedOrSuspended() {
        return addOperationAndWaitOrSuspended([] {});
    }

    // True on the worker thread of this queue, while it runs one of its operations.
    bool isCurrent() const;

    // Called by the exit, on the exiting thread: the worker runs the operations still queued, in order, as
    // long as the queue is not suspended and until it runs empty or `startBy` passes (the one under way then
    // finishes), then the operation set by `setLastAtExit`, and stands still. Returns once that is done, or
    // at `returnBy`. At once when nothing is queued, or when called from an operation of this queue.
    //
    // It takes no lock, not even a condition variable's internal one: the exit may come from a signal
    // handler that interrupted a thread of the host inside this very queue (adding an operation, waking the
    // worker, waiting), or from a forked child whose parent had another thread there at the fork. Either
    // would hold that lock for ever, and the exit with it. It only writes atomics, wakes the worker through
    // a futex and sleeps on one with the deadline. The worker may still meet such a lock in the finish; the
    // exit then goes on at `returnBy`.
    void finishAtExit(ProcessExit::TimePoint startBy, ProcessExit::TimePoint returnBy);
    // What ends the worker's finish at the exit, also one cut short: it makes what ran stay.
    void setLastAtExit(Operation operation);

    const std::string& name() const;

    // What the host's calls waiting in the income queue, not stored yet, may hold in memory: a burst of
    // 400,000 calls of up to about 330 bytes each (a custom event with a few short parameters takes 192), and
    // what the library stores in a few seconds, so that a stopping call after a flood returns within them.
    static constexpr std::size_t incomeQueueLimitBytes = 128u * 1024 * 1024;

    // Made at their first use, never destroyed (ProcessQueues.cpp).
    static QueueManager& incomeQueue();
    static QueueManager& networkSerialQueue();
    static QueueManager& configBackQueue();
    static QueueManager& configQueue();
    static QueueManager& anticheatQueue();
    static QueueManager& networkFlashQueue();
    static QueueManager& networkMessagingQueue();

private:
    // True where a wait for the queue could never end: on its worker thread, and in a child that `fork()`
    // made, which has no worker. The waits then return false at once.
    bool waitCannotEnd() const;

    // Raises its flag when the operation that holds it is destroyed, after it ran or when it was dropped:
    // before the queue counts the operation as finished and tells its waiters.
    class GoneToken;
    bool waitUntilGoneOrSuspended(const std::atomic<bool>& gone);
    BoundedWait waitUntilGoneUnlessFailing(const std::atomic<bool>& gone, uint64_t mark,
                                           std::chrono::milliseconds failureBound);
    // The operations added so far.
    uint64_t addedCount() const;

    void push(QueueNode* node);

    std::shared_ptr<QueueState> state_;
    LibraryThread worker_;
};

// The queues the library's classes post to, handed to them through their constructors: the process-wide
// ones at start-up, a test's own where it wants to run a class's work by hand.
struct Queues {
    QueueManager& income;
    QueueManager& networkSerial;
    QueueManager& configBack;
    QueueManager& config;
    QueueManager& anticheat;
    QueueManager& networkFlash;
    QueueManager& networkMessaging;

    static Queues processWide();
};

// Queues a call of `member` (a member function or a callable taking the object) with `arguments`, copied
// now. The block holds the object weakly: gone by the time the block runs, nothing happens, so a queued
// block never keeps a released part of the graph alive.
template <typename Object, typename Member, typename... Arguments>
void postWeakly(QueueManager& queue, std::weak_ptr<Object> object, Member member, Arguments&&... arguments);

}  // namespace zqb

#include "foundation/QueueManagerTemplates.hpp"
