#pragma once

#include "foundation/BlockPool.hpp"
#include "foundation/HeapBytes.hpp"
#include "foundation/LibraryThread.hpp"
#include "foundation/MemoryStreak.hpp"
#include "foundation/ProcessExit.hpp"
#include "foundation/QueueBound.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zqb {

// A serial operation queue: one worker thread runs the added blocks one at a time, in the order added.
// Seven process-wide instances carry the library's work; tests may create their own.
//
// Once the process has begun to exit (`ProcessExit`), a worker finishes the operation under way and runs no
// other: operations still queued, and those added later, stay in the queue, and the waits below return.
// The income queue alone is let finish what the host had queued (see `finishAtExit`).
//
// Every public call of the library adds an operation to the income queue from the host's threads, so adding
// is kept free of locks: the operation goes into one allocation linked into a multi-producer list with one
// atomic exchange, and the worker is woken only when it sleeps. Pausing, cancelling and the waits are rare
// and take a lock of their own. The operation's memory comes from `BlockPool`, which the worker gives it
// back to, so the worker's frees do not contend with the callers' allocations; a worker whose queue has run
// empty lets the pool return what a drained backlog left. When the pool can have no slab from the system, the
// operation is allocated from the general heap instead.
//
// A queue may be given a bound (`QueueBound`) on what its waiting operations hold: the host's calls are then
// offered (`offerOperation`) and refused beyond it, while the library's own operations are always taken and
// counted. The worker reports the refusals.
//
// An exception that an operation throws ends that operation only: the worker logs it, without composing its
// line on the heap, and goes on.
class QueueManager {
    struct State;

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
    void addOperation(Callable&& operation) {
        using Held = std::decay_t<Callable>;
        if constexpr (std::is_constructible_v<bool, const Held&>) {
            if (!static_cast<bool>(operation)) {
                return;
            }
        }
        Node* node = makeNode<Held>(std::forward<Callable>(operation));
        if (QueueBound* const bound = state_->bound.get()) {
            node->heldBytes = static_cast<uint32_t>(heldBytes<Held>(0));
            bound->take(node->heldBytes);
        }
        push(node);
    }

    // A host's call, which holds `heapBytes` in the heap besides its operation: added as `addOperation`
    // does, unless the queue's bound refuses it (counted, reported by the worker later); one admitted
    // `always` is counted but never refused. True when added. Never waits for room.
    template <typename Callable>
    bool offerOperation(Callable&& operation, std::size_t heapBytes,
                        QueueBound::Admission admission = QueueBound::Admission::bounded) {
        using Held = std::decay_t<Callable>;
        QueueBound* const bound = state_->bound.get();
        if (bound == nullptr) {
            addOperation(std::forward<Callable>(operation));
            return true;
        }
        const std::size_t bytes = heldBytes<Held>(heapBytes);
        if (admission == QueueBound::Admission::always) {
            bound->take(bytes);
        } else if (!bound->admit(bytes)) {
            return false;
        }
        Node* node = nullptr;
        try {
            node = makeNode<Held>(std::forward<Callable>(operation));
        } catch (...) {
            bound->release(bytes);
            throw;
        }
        node->heldBytes = static_cast<uint32_t>(bytes);
        push(node);
        return true;
    }
    // The queue's bound, if it has one.
    const QueueBound* bound() const { return state_->bound.get(); }
    // Counts memory held elsewhere for the queue's work (writes waiting for the file) against its bound, as
    // its waiting operations are: positive when taken, negative when given back. Usable for as long as its
    // holder likes, after the queue is gone too; counts nothing for a queue without a bound.
    std::function<void(std::ptrdiff_t)> heldCounter() const;
    // The worker's streak of operations dropped for want of memory; for its operations only.
    MemoryStreak& memoryStreak() const { return *state_->streak; }

    // The bytes an operation of this type takes while it waits: the block class it comes from.
    template <typename Callable>
    static constexpr std::size_t nodeBytes() {
        return sizeof(OperationNode<std::decay_t<Callable>>);
    }

    // Operations waiting plus the one running.
    std::size_t operationCount() const;
    // The operations run or dropped so far: on the worker, the same number throughout an operation, and a
    // new one for each.
    uint64_t operationsFinished() const { return state_->finished.load(std::memory_order_relaxed); }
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
    bool addOperationAndWaitOrSuspended(Callable&& operation) {
        auto gone = std::make_shared<std::atomic<bool>>(false);
        addOperation([operation = std::forward<Callable>(operation), token = GoneToken(gone)]() mutable {
            operation();
        });
        return waitUntilGoneOrSuspended(*gone);
    }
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
                                                 std::chrono::milliseconds failureBound) {
        auto gone = std::make_shared<std::atomic<bool>>(false);
        addOperation([operation = std::forward<Callable>(operation), token = GoneToken(gone)]() mutable {
            operation();
        });
        // At least this one's place: a mark taken after it was counted.
        const uint64_t mark = state_->added.load();
        return waitUntilGoneUnlessFailing(*gone, mark, failureBound);
    }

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
        State* state_;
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

    const std::string& name() const { return state_->name; }

    // What the host's calls waiting in the income queue, not stored yet, may hold in memory: a burst of
    // 400,000 calls of up to about 330 bytes each (a custom event with a few short parameters takes 192), and
    // what the library stores in a few seconds, so that a stopping call after a flood returns within them.
    static constexpr std::size_t incomeQueueLimitBytes = 128u * 1024 * 1024;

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
    class GoneToken {
    public:
        explicit GoneToken(std::shared_ptr<std::atomic<bool>> gone) : gone_(std::move(gone)) {}
        GoneToken(GoneToken&& other) noexcept : gone_(std::move(other.gone_)) {}
        GoneToken& operator=(GoneToken&&) = delete;
        ~GoneToken() {
            if (gone_) {
                gone_->store(true);
            }
        }

    private:
        std::shared_ptr<std::atomic<bool>> gone_;
    };
    bool waitUntilGoneOrSuspended(const std::atomic<bool>& gone);
    BoundedWait waitUntilGoneUnlessFailing(const std::atomic<bool>& gone, uint64_t mark,
                                           std::chrono::milliseconds failureBound);

    struct Node {
        virtual ~Node() = default;
        virtual void run() {}
        std::atomic<Node*> next{nullptr};
        uint8_t sizeClass = BlockPool::unpooled;
        // What the operation holds, as the queue's bound counts it.
        uint32_t heldBytes = 0;
    };
    template <typename Held>
    struct OperationNode final : Node {
        template <typename Callable>
        explicit OperationNode(Callable&& callable) : held(std::forward<Callable>(callable)) {}
        void run() override { held(); }
        Held held;
    };

    // Shared with the worker so that a queue released from one of its own operations stays valid until
    // that operation has returned.
    struct State {
        State();
        ~State();

        // A node whose successor the producer has not linked yet, or an empty list: the consumer's view
        // when `pop` finds nothing.
        Node* pop();
        // Every waiting operation, linked through `next`, counted as finished.
        Node* takeAll();

        std::string name;
        // A child that `fork()` made has no worker: it stayed in this process.
        pid_t workerProcess = 0;

        // Fields are grouped by who writes them, each group on its own cache line, so that producers and
        // the worker do not invalidate each other's lines more than the hand-over itself needs.

        // Written by every producer. The list runs from `tail` (the next to run, behind a placeholder node)
        // to `head` (the last added); producers exchange `head`. `added` counts the operations ever added.
        alignas(64) std::atomic<Node*> head;
        std::atomic<uint64_t> added{0};

        // Read by every producer, written rarely.
        alignas(64) std::atomic<bool> suspended{false};
        std::atomic<bool> stopping{false};
        std::atomic<bool> uncancellable{false};
        // Raised by the worker once the process exits: it runs nothing more, but for the finish the exit
        // asks for (`finishStartBy`, written before `finishRequested` is raised). `finishDone` is raised once
        // the finish has ended. The exit reaches the worker through these atomics and `wake` alone.
        std::atomic<bool> exited{false};
        std::atomic<bool> finishRequested{false};
        ProcessExit::TimePoint finishStartBy{};
        std::atomic<uint32_t> finishDone{0};
        std::mutex lastAtExitMutex;
        Operation lastAtExit;
        // The worker's sleep: it raises `sleeping`, looks once more, and sleeps until `wake` changes. Its
        // waker takes no lock (see `wakeWorker`).
        std::atomic<bool> sleeping{false};
        std::atomic<uint32_t> wake{0};

        // Written by the worker. Only the holder of `popMutex` reads from `tail`. `finished` counts the
        // operations run or cancelled: the queue is strictly ordered, so everything added before the n-th
        // operation has gone once `finished` reaches n, and it is empty with nothing running when it equals
        // `added`. `executing` is true from before the worker looks for an operation until that operation
        // has run (or none was taken): a waiter that sees it false with the queue suspended knows nothing
        // more runs.
        alignas(64) Node* tail;
        Node stub;
        std::mutex popMutex;
        std::atomic<uint64_t> finished{0};
        std::atomic<bool> executing{false};

        // Waiters block on `changed` under `mutex`; the worker takes the lock to tell them only while some
        // are registered.
        alignas(64) std::mutex mutex;
        std::condition_variable changed;
        std::atomic<std::size_t> waiters{0};

        // Time the worker's operations spent waiting on failures (`FailureWait`): the ended waits in
        // `failedNanos`, and the start of the one under way, if any, in `failingSince` (steady clock; 0 for
        // none). Written by the worker only.
        std::atomic<int64_t> failedNanos{0};
        std::atomic<int64_t> failingSince{0};
        int failureDepth = 0;
        // Nanoseconds spent on failures up to `now`.
        int64_t failedUpTo(std::chrono::steady_clock::time_point now) const;

        // Set at construction, if the queue has a bound.
        std::unique_ptr<QueueBound> bound;
        // Set at construction. The worker's.
        std::unique_ptr<MemoryStreak> streak;
    };

    // What an operation of type `Held` holds: its block (the general allocator's chunk when it has none
    // from the pool) and the heap bytes its captures hold.
    template <typename Held>
    static std::size_t heldBytes(std::size_t heapBytes) {
        using Made = OperationNode<Held>;
        const uint8_t sizeClass =
            alignof(Made) <= BlockPool::alignment ? BlockPool::sizeClass(sizeof(Made)) : BlockPool::unpooled;
        const std::size_t block = sizeClass == BlockPool::unpooled ? heap_bytes::block(sizeof(Made))
                                                                   : BlockPool::classBytes(sizeClass);
        // A call's bytes are counted in the node's 32 bits: one larger counts as that much.
        constexpr std::size_t kLargest = UINT32_MAX;
        return heapBytes >= kLargest - block ? kLargest : block + heapBytes;
    }

    template <typename Held, typename Callable>
    static Node* makeNode(Callable&& callable) {
        using Made = OperationNode<Held>;
        const uint8_t sizeClass =
            alignof(Made) <= BlockPool::alignment ? BlockPool::sizeClass(sizeof(Made)) : BlockPool::unpooled;
        if (sizeClass == BlockPool::unpooled) {
            return new Made(std::forward<Callable>(callable));
        }
        void* memory = nullptr;
        try {
            memory = BlockPool::allocate(sizeClass, sizeof(Made));
        } catch (const std::bad_alloc&) {
            // The system refused the pool a slab: the general heap may still have room.
            return new Made(std::forward<Callable>(callable));
        }
        Node* node;
        try {
            node = new (memory) Made(std::forward<Callable>(callable));
        } catch (...) {
            BlockPool::release(memory, sizeClass);
            throw;
        }
        node->sizeClass = sizeClass;
        return node;
    }
    static void destroyNode(Node* node) noexcept;

    void push(Node* node);
    // The worker thread's function: `run`, started again should it ever throw.
    static void work(const std::shared_ptr<State>& state) noexcept;
    static void run(const std::shared_ptr<State>& state);
    // The worker's end once the process exits: it waits for the end of the process, or of its queue, instead
    // of ending, as an ending thread's thread-local destructors would run while the exit destroys what they
    // use.
    static void standStill(State& state);
    // The worker's part of `finishAtExit`.
    static void finishQueued(State& state, ProcessExit::TimePoint startBy);
    // Runs one taken operation and counts it as finished.
    static void runTaken(State& state, Node* node);
    static void destroyChain(Node* node);
    static void wakeWorker(State& state);
    // True when an operation arrived within a short busy wait; false at once when the queue is stopping or
    // suspended.
    static bool awaitWork(const State& state);
    static void notifyWaiters(State& state);
    // The worker, every batch of operations and before it sleeps: gives back to the bound what ran, and
    // reports the refusals when a report is due.
    static void settleBound(State& state);
    static void reportRefusals(State& state);
    template <typename Predicate>
    static void waitFor(State& state, Predicate predicate);

    std::shared_ptr<State> state_;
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
void postWeakly(QueueManager& queue, std::weak_ptr<Object> object, Member member, Arguments&&... arguments) {
    queue.addOperation([object = std::move(object), member = std::move(member),
                        held = std::make_tuple(std::forward<Arguments>(arguments)...)]() mutable {
        if (const auto self = object.lock()) {
            std::apply([&](auto&... values) { std::invoke(member, *self, std::move(values)...); }, held);
        }
    });
}

}  // namespace zqb
