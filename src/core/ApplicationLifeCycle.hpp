#pragma once

#include "core/WritesLeftOut.hpp"
#include "foundation/QueueManager.hpp"
#include "host/Environment.hpp"
#include "host/NotificationCenter.hpp"
#include "logic/LifeCycleProtocol.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zqb {

// Turns the application's four life-cycle notifications into calls on a weakly held listener (the
// analytics logic), each made on the income queue.
//
// The transitions a host reports are facts in order with its calls: each is queued like a call, and the
// application's state as the income queue sees it (`isApplicationInBackground`) changes when the queued
// transition runs, not when the host reported it. Work queued before a transition still finds the state the
// application had then; a transition queued before the listener was set reaches the listener set ahead of
// it in the queue.
//
// Becoming active only queues the call. The stopping notifications queue theirs, followed in the same
// operation by the step set with `setAfterStop`, and keep the notifying thread waiting until the income
// queue has run everything queued so far, the stop included, so that the end of the session is recorded
// before the application is suspended, as long as the queue gets on with it: once it has spent
// `stopFailureBound` of the wait on failures, the notification returns with one ERROR counting what is not
// stored. Two cases do not wait: a notification posted from the income queue
// itself runs the stop there and then (waiting would never end), and a paused income queue (a start-up
// waiting for the application to become active) gets the stop queued without a wait, since it may stay
// paused for as long as the application stays in the background.
//
// Registered with the notification centre on creation; releasing the life cycle removes the registrations.
class ApplicationLifeCycle final : public std::enable_shared_from_this<ApplicationLifeCycle> {
public:
    // Registers with the notification centre of `environment` and then reads the state of its application;
    // the transitions go to the listener on `incomeQueue`.
    static std::shared_ptr<ApplicationLifeCycle> create(QueueManager& incomeQueue,
                                                        host::Environment& environment);

    ApplicationLifeCycle(const ApplicationLifeCycle&) = delete;
    ApplicationLifeCycle& operator=(const ApplicationLifeCycle&) = delete;

    // Sets or, with an empty pointer, clears the listener.
    void setLifeCycleListener(std::weak_ptr<LifeCycleProtocol> listener);
    std::shared_ptr<LifeCycleProtocol> listener() const;

    // Run on the income queue after every stop, within the stop's operation, so that the notifying thread
    // waits for it too; the core commits the database's open writes there. It answers what it left out of
    // the file (writes the file refuses for now wait in memory), which the stop then says.
    using LeftOut = WritesLeftOut;
    using AfterStop = std::function<LeftOut()>;
    void setAfterStop(AfterStop afterStop);
    // Runs each transition of the listener: the core has one that tries a transition again that failed for
    // want of memory before it stored anything. Without it a transition runs once. The step set with
    // `setAfterStop` runs whatever the transition did, a failure included.
    using StepRunner = std::function<void(const std::function<void()>& step)>;
    void setStepRunner(StepRunner runner);

    // True while the application is in the background (not merely inactive), as of the transitions the
    // income queue has reached.
    bool isApplicationInBackground() const;
    // True while the application is active (neither inactive nor in the background), as the income queue
    // sees it.
    bool isApplicationActive() const;

    // For a start-up that waited, on a paused income queue, for the application to become active: the queue
    // sees it active from its next operation on, and the transitions queued while it waited, which are older
    // than that, are dropped.
    void resumeActive();

    // How long a stopping notification waits while the income queue meets failures (a start-up tried
    // again, a lock another process keeps, refused memory) rather than stores.
    static constexpr std::chrono::milliseconds stopFailureBound{1000};

    void goActive();
    void goInactive();
    void goBackground();
    void goTerminate();

private:
    explicit ApplicationLifeCycle(QueueManager& incomeQueue)
        : incomeQueue_(incomeQueue),
          droppedAtStop_(incomeQueue.memoryStreak().callsDropped()),
          droppedTold_(droppedAtStop_.load()) {}

    using Transition = void (LifeCycleProtocol::*)();
    // `call`: the host's call, as its log lines name it.
    void stop(host::ApplicationState state, Transition transition, const char* call);
    // The operation that a transition queues: numbered when reported, so that `resumeActive` can drop it.
    std::function<void()> reached(host::ApplicationState state, Transition transition, bool stopping);
    void reach(uint64_t number, host::ApplicationState state, Transition transition, bool stopping);

    QueueManager& incomeQueue_;
    // The host's calls the income queue had dropped for want of memory when the last stop ran, and the
    // number of them some stopping call has told (those of earlier libraries count as told).
    std::atomic<uint64_t> droppedAtStop_;
    std::atomic<uint64_t> droppedTold_;
    mutable std::mutex mutex_;
    std::weak_ptr<LifeCycleProtocol> listener_;
    // Shared rather than copied: a stop takes them without an allocation, which want of memory could refuse
    // before the stop has committed anything.
    std::shared_ptr<const AfterStop> afterStop_;
    // What the last `afterStop` left out of the file, under `mutex_`.
    LeftOut leftOut_;
    std::shared_ptr<const StepRunner> stepRunner_;
    std::vector<std::unique_ptr<host::NotificationCenter::Registration>> registrations_;
    std::atomic<host::ApplicationState> state_{host::ApplicationState::active};
    std::atomic<uint64_t> reported_{0};
    std::atomic<uint64_t> droppedUpTo_{0};
};

}  // namespace zqb
