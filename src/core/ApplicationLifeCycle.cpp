#include "core/ApplicationLifeCycle.hpp"

#include "foundation/Logger.hpp"

#include <exception>

namespace zqb {

std::shared_ptr<ApplicationLifeCycle> ApplicationLifeCycle::create(QueueManager& incomeQueue,
                                                                   host::Environment& environment) {
    const auto center = environment.notificationCenter();
    const auto application = environment.application();
    std::shared_ptr<ApplicationLifeCycle> lifeCycle(new ApplicationLifeCycle(incomeQueue));
    const std::weak_ptr<ApplicationLifeCycle> weak = lifeCycle;
    const auto observe = [&](host::AppNotification name, void (ApplicationLifeCycle::*handler)()) {
        lifeCycle->registrations_.push_back(center->addObserver(name, [weak, handler] {
            if (auto self = weak.lock()) {
                ((*self).*handler)();
            }
        }));
    };
    observe(host::AppNotification::didBecomeActive, &ApplicationLifeCycle::goActive);
    observe(host::AppNotification::willResignActive, &ApplicationLifeCycle::goInactive);
    observe(host::AppNotification::didEnterBackground, &ApplicationLifeCycle::goBackground);
    observe(host::AppNotification::willTerminate, &ApplicationLifeCycle::goTerminate);
    // Read after registering: a transition reported meanwhile is then either in the state read or queued
    // behind it, never lost.
    lifeCycle->state_.store(application->applicationState());
    return lifeCycle;
}

void ApplicationLifeCycle::setLifeCycleListener(std::weak_ptr<LifeCycleProtocol> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::shared_ptr<LifeCycleProtocol> ApplicationLifeCycle::listener() const {
    std::lock_guard lock(mutex_);
    return listener_.lock();
}

void ApplicationLifeCycle::setAfterStop(AfterStop afterStop) {
    auto shared = afterStop ? std::make_shared<const AfterStop>(std::move(afterStop)) : nullptr;
    std::lock_guard lock(mutex_);
    afterStop_.swap(shared);
}

void ApplicationLifeCycle::setStepRunner(StepRunner runner) {
    auto shared = runner ? std::make_shared<const StepRunner>(std::move(runner)) : nullptr;
    std::lock_guard lock(mutex_);
    stepRunner_.swap(shared);
}

bool ApplicationLifeCycle::isApplicationInBackground() const {
    return state_.load() == host::ApplicationState::background;
}

void ApplicationLifeCycle::resumeActive() {
    droppedUpTo_.store(reported_.load());
    state_.store(host::ApplicationState::active);
}

bool ApplicationLifeCycle::isApplicationActive() const {
    return state_.load() == host::ApplicationState::active;
}

void ApplicationLifeCycle::goActive() {
    incomeQueue_.addOperation(reached(host::ApplicationState::active, &LifeCycleProtocol::goActive, false));
}

void ApplicationLifeCycle::goInactive() {
    stop(host::ApplicationState::inactive, &LifeCycleProtocol::goInactive, "applicationWillResignActive()");
}

void ApplicationLifeCycle::goBackground() {
    stop(host::ApplicationState::background, &LifeCycleProtocol::goBackground,
         "applicationDidEnterBackground()");
}

void ApplicationLifeCycle::goTerminate() {
    stop(host::ApplicationState::background, &LifeCycleProtocol::goTerminate, "applicationWillTerminate()");
}

void ApplicationLifeCycle::stop(host::ApplicationState state, Transition transition, const char* call) {
    auto& queue = incomeQueue_;
    const auto operation = reached(state, transition, true);
    if (queue.isCurrent()) {
        operation();
        return;
    }
    // The operation holds the life cycle weakly: a destroy queued meanwhile releases it, and the logic, on
    // the income queue, not here. The wait ends once it has run, and with it what was queued before it:
    // work that other threads keep adding meanwhile, or that the stop itself queues, would otherwise hold
    // the host's thread for as long as it goes on.
    const auto waited = queue.addOperationAndWaitUnlessFailing(operation, stopFailureBound);
    const bool gaveUp = waited.end == QueueManager::BoundedWait::End::gaveUp;
    LeftOut leftOut;
    {
        std::lock_guard lock(mutex_);
        leftOut = leftOut_;
    }
    LeftOut::Line line;
    leftOut.describe(line, call, gaveUp, gaveUp ? waited.notRun : 0);
    // Calls dropped for want of memory before the stop lost what they reported: the stop must not vouch for
    // them. Told by one stopping call only, should several return at once.
    const uint64_t droppedNow = droppedAtStop_.load();
    const uint64_t told = droppedTold_.exchange(droppedNow);
    if (droppedNow > told) {
        if (line.view().empty()) {
            line << call << " returned after " << droppedNow - told
                 << " calls made before it were dropped for want of memory: what they reported is not in the "
                    "file";
        } else {
            line << "; " << droppedNow - told << " calls made before it were dropped for want of memory";
        }
    }
    if (!line.view().empty()) {
        Logger::writeLog(ZQBLogLevel::error, line.view());
    }
}

std::function<void()> ApplicationLifeCycle::reached(host::ApplicationState state, Transition transition,
                                                    bool stopping) {
    const uint64_t number = reported_.fetch_add(1) + 1;
    return [weak = weak_from_this(), number, state, transition, stopping] {
        if (const auto self = weak.lock()) {
            self->reach(number, state, transition, stopping);
        }
    };
}

void ApplicationLifeCycle::reach(uint64_t number, host::ApplicationState state, Transition transition,
                                 bool stopping) {
    if (number <= droppedUpTo_.load()) {
        return;
    }
    state_.store(state);
    std::shared_ptr<LifeCycleProtocol> listener;
    std::shared_ptr<const AfterStop> afterStop;
    std::shared_ptr<const StepRunner> stepRunner;
    {
        std::lock_guard lock(mutex_);
        listener = listener_.lock();
        afterStop = afterStop_;
        stepRunner = stepRunner_;
    }
    // A transition that fails does not keep what the calls before the stop stored from the file.
    std::exception_ptr failure;
    if (listener) {
        try {
            const auto step = [&] { ((*listener).*transition)(); };
            if (stepRunner) {
                (*stepRunner)(step);
            } else {
                step();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (stopping) {
        droppedAtStop_.store(incomeQueue_.memoryStreak().callsDropped());
    }
    if (stopping && afterStop) {
        const auto leftOut = (*afterStop)();
        std::lock_guard lock(mutex_);
        leftOut_ = leftOut;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace zqb
