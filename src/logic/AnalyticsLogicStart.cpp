/*
 * Connects the logic object to its services' callbacks and runs start-up: applying a local
 * configuration, starting the SDK, reacting to a received config and to finished sends, and
 * deleting stored data when tracking goes off or users turn inactive. Every callback captures only
 * a weak reference, so a notice arriving after the logic object is gone does nothing. Timer ticks
 * and config updates run in place, while send-finished and card-cleared notices are reposted to
 * the income queue through postWeakly. startSDK sets started_ last, and setTrackingAvailability
 * reads it to choose between a light restart and a full start.
 */
#include "logic/AnalyticsLogic.hpp"

#include "backend/Config.hpp"
#include "foundation/Logger.hpp"
#include "foundation/QueueManager.hpp"
#include "logic/AnalyticsLogicSupport.hpp"
#include "model/SubscriptionProduct.hpp"
#include "model/TrackingStatus.hpp"
#include "services/ActivityServiceProtocol.hpp"
#include "services/ConfigServiceProctocol.hpp"
#include "services/CurrencyAccrualServiceProtocol.hpp"
#include "services/EventsServiceProtocol.hpp"
#include "services/LevelResourceServiceProtocol.hpp"
#include "services/PeopleServiceProtocol.hpp"
#include "services/ProjectServiceProtocol.hpp"
#include "services/ReportServiceProtocol.hpp"
#include "services/StateManagerProtocol.hpp"
#include "services/SubscriptionServiceProtocol.hpp"
#include "services/TimerServiceProtocol.hpp"
#include "services/UserServiceProtocol.hpp"
#include "validation/CustomEventParamsLimit.hpp"

#include <utility>

namespace zqb {
using logic_support::kTrackingDisabled;

// Callbacks

void AnalyticsLogic::prepareCallBacks() {
    prepareTimersCallback();
    prepareConfigCallbacks();
    prepareReportSendCallback();
    preparePeopleCardCallback();
}

void AnalyticsLogic::prepareTimersCallback() {
    const std::weak_ptr<AnalyticsLogic> weakSelf = weak_from_this();
    // The timer service delivers its ticks on the income queue and drops a tick whose timer was stopped
    // meanwhile, so the work runs in place: queueing it once more would let a tick outlive a stop.
    timerService_->setOnAliveTimerTick([weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->sendAlive();
        }
    });
    timerService_->setOnCurrencyAccrualTimerTick([weakSelf] {
        if (const auto self = weakSelf.lock()) {
            Logger::writeLog(ZQBLogLevel::debug, "Currency accrual timer tick");
            self->addCurrencyAccrual();
        }
    });
    timerService_->setOnRequestTimerTick([weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->generatePeopleEvent(false);
            self->reportService_->sendBufferedEvents();
        }
    });
    timerService_->setOnActivityTimerTick([weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->activityService_->updateLastBackgroundTime();
        }
    });
    // The message is logged before the lock, so it appears even when the logic object is already
    // gone and nothing is flushed.
    eventsService_->setOnFullStackAction([weakSelf] {
        Logger::writeLog(ZQBLogLevel::debug, "There are enough events for dispatching");
        if (const auto self = weakSelf.lock()) {
            self->reportService_->sendBufferedEvents();
        }
    });
}

void AnalyticsLogic::prepareConfigCallbacks() {
    const std::weak_ptr<AnalyticsLogic> weakSelf = weak_from_this();
    configService_->setOnSdkConfigUpdate([weakSelf](const Config& config) {
        if (const auto self = weakSelf.lock()) {
            self->onConfigurationReceived(config);
        }
    });
}

void AnalyticsLogic::prepareReportSendCallback() {
    const std::weak_ptr<AnalyticsLogic> weakSelf = weak_from_this();
    // Reposted rather than run in place, so onReportSent takes its turn on the income queue with
    // the other logic work; the queue is captured by reference and has to outlive this closure.
    reportService_->setOnReportSendAction(
        [weakSelf, &queue = incomeQueue_] { postWeakly(queue, weakSelf, &AnalyticsLogic::onReportSent); });
}

void AnalyticsLogic::preparePeopleCardCallback() {
    const std::weak_ptr<AnalyticsLogic> weakSelf = weak_from_this();
    // When the service reports the card as needing clearing, generatePeopleEvent stores the event
    // with no parameters, and the flush right after sends it out.
    peopleService_->setOnClearedCard([weakSelf, &queue = incomeQueue_] {
        postWeakly(queue, weakSelf, [](AnalyticsLogic& self) {
            self.generatePeopleEvent(false);
            self.reportService_->sendBufferedEvents();
        });
    });
    // Runs in place and only stores the people event; it goes out with the next flush.
    peopleService_->setDidChangeCheaterMark([weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->generatePeopleEvent(false);
        }
    });
}

void AnalyticsLogic::onConfigurationReceived(const Config& config) {
    // Both checks run before applyConfig, so they see the project and subscription state from
    // before this config was applied.
    const bool removeInactiveUsers = projectService_->checkIfNeedRemoveUsersData(config);
    const bool resetHistory = subscriptionService_->isHistoryNeedReset(config);
    projectService_->applyConfig(config);
    // Republished after applyConfig, so the published limit follows the count the applied config
    // set.
    publishParamsLimit();
    if (removeInactiveUsers) {
        removeUsers(stateManager_->getInactiveProjectUsers());
    }
    if (resetHistory) {
        subscriptionService_->resetHistoryMark();
    }
    timerService_->stopTimers();
    // Tracking off means nothing leaves the device, and without an activity nobody is there to ping for:
    // the timers come back with the next start of an activity, with the new periods.
    if (trackingAvailable() && activityService_->isActive()) {
        timerService_->startTimers();
    }
    startSubscriptionsService();
}

void AnalyticsLogic::onReportSent() {
    if (trackingAvailable() && activityService_->isActive()) {
        // Reset only under the same condition on which onConfigurationReceived restarts the
        // timers: tracking on and an activity running.
        timerService_->resetRequestTimer();
    }
}

void AnalyticsLogic::publishParamsLimit() {
    CustomEventParamsLimit::publish(projectService_->paramsCount());
}

// Start-up

void AnalyticsLogic::applyAnalyticsConfiguration(
    const std::optional<ZQBAnalyticsConfigurationLocal>& configuration) {
    publishParamsLimit();

    // Enabling runs before the check for a missing configuration, and disabling after it. For
    // example, enable while off turns the flag on and stores TrackingStatus(true). Disable while
    // on removes events, reports and resources, stops the timers, and only then clears the flag.
    if (!trackingAvailable() && configuration &&
        configuration->trackingAvailability == ZQBTrackingStatus::enable) {
        projectService_->setTrackingAvailable(true);
        store(TrackingStatus(now(), true));
    }
    if (!configuration) {
        return;
    }
    if (trackingAvailable() && configuration->trackingAvailability == ZQBTrackingStatus::disable) {
        removeEventsAndResources();
        timerService_->stopTimers();
        projectService_->setTrackingAvailable(false);
    }
    if (configuration->userId) {
        userService_->activateUser(*configuration->userId);
    }
    if (!configuration->level) {
        return;
    }
    const int64_t level = *configuration->level;
    // The saved accruals go first, before setUserLevel, so they carry the old level; then the
    // active user's level resources are dropped and aggregation is turned off.
    if (level != activeUser()->level) {
        addSavedCurrencyAccrualResources();
        levelResourceService_->removeResourcesForActiveUser();
        userService_->resourceAggregation(false);
    }
    userService_->setUserLevel(level);
    Logger::writeLog(ZQBLogLevel::info, "Set level [" + std::to_string(level) + "] for user [" +
                                            activeUser()->userId.value_or("") + "]");
}

void AnalyticsLogic::tryStartSDK() {
    // Sent at once as a flash event instead of being stored. startSDK is not reached, so started_
    // stays false and a later enable runs the full start.
    if (!trackingAvailable()) {
        reportService_->sendFlashEvent(TrackingStatus(now(), false));
        Logger::writeLog(ZQBLogLevel::info, kTrackingDisabled);
        return;
    }
    startSDK();
}

void AnalyticsLogic::startSDK() {
    startSDK(ActivityStart::activation);
}

void AnalyticsLogic::startSDK(ActivityStart start) {
    // A repeated start only logs and carries on; only a running activity stops it, and in that
    // case started_ is not set.
    if (started_) {
        Logger::writeLog(ZQBLogLevel::error, "The SDK is already running!");
    }
    if (activityService_->isActive()) {
        Logger::writeLog(ZQBLogLevel::error, "Activity cannot be launched before the SDK starts!");
        return;
    }
    // Accruals saved by earlier runs are queued before startActivity can open a new session. A
    // full card follows (needFullCard true), so the first report holds the complete people
    // parameters.
    addSavedCurrencyAccrualResources();
    startActivity(start);
    sendDeviceInfo();
    generatePeopleEvent(true);
    // Behind the host's calls queued meanwhile: packing a stored backlog reads and writes the file, and the
    // host's first events waited behind it to be stored. A new session's packing is the same turn.
    reportService_->sendBufferedEventsLater();
    // The reply reaches onConfigurationReceived through the closure registered in
    // prepareConfigCallbacks, so prepareCallBacks has to have run before this point.
    configService_->receiveSdkConfig();
    if (!userService_->hasBackendIds()) {
        configService_->receiveUserBackendIds();
    }
    started_ = true;
}

void AnalyticsLogic::startSubscriptionsService() {
    const auto productIds = subscriptionService_->getProductList();
    // Without a product list nothing is requested, and onProductsReceived is not called.
    if (!productIds) {
        return;
    }
    const std::weak_ptr<AnalyticsLogic> weakSelf = weak_from_this();
    // The result reaches onProductsReceived as an optional, passed on unchanged, including when it
    // is empty.
    subscriptionService_->requestUserProducts(
        *productIds, [weakSelf](const std::optional<std::vector<SubscriptionProduct>>& products) {
            if (const auto self = weakSelf.lock()) {
                self->onProductsReceived(products);
            }
        });
}

void AnalyticsLogic::removeEventsAndResources() {
    // Events, pending reports and both resource stores are cleared; user records and the people
    // card stay.
    eventsService_->removeAllEvents();
    reportService_->removeAllReports();
    levelResourceService_->removeAllResources();
    currencyAccrualService_->removeAllResources();
}

void AnalyticsLogic::removeUsers(const std::vector<std::shared_ptr<User>>& users) {
    if (users.empty()) {
        return;
    }
    // Ids are joined with ", ", and a user without an id adds an empty entry: "a", none, "b" gives
    // "a, , b".
    std::string ids;
    bool first = true;
    for (const auto& user : users) {
        ids += (first ? "" : ", ") + user->userId.value_or("");
        first = false;
    }
    Logger::writeLog(ZQBLogLevel::debug, "Remove inactive users [" + ids + "]");
    // Each service drops only its own rows for these users, user records first.
    userService_->removeInactiveUserData(users);
    eventsService_->removeInactiveUserData(users);
    currencyAccrualService_->removeInactiveUserData(users);
    levelResourceService_->removeInactiveUserData(users);
    reportService_->removeInactiveUserData(users);
    peopleService_->removeInactiveUserData(users);
}

// Identifiers broadcaster

LogicBroadcasterProtocol::IdentifiersUpdate AnalyticsLogic::onBackendIdentifiersUpdate() const {
    // The closure is held by the config service; the logic object only forwards the get and the
    // set.
    return configService_->onIdentifiersUpdate();
}

void AnalyticsLogic::setOnBackendIdentifiersUpdate(IdentifiersUpdate closure) {
    configService_->setOnIdentifiersUpdate(std::move(closure));
}

// Hands the current vorantelId, or nullopt when no identifiers are stored, to whichever closure is
// installed; without one nothing happens.
void AnalyticsLogic::forceUpdate() {
    const auto identifiers = projectService_->getDeviceIdentifiers();
    const auto& update = configService_->onIdentifiersUpdate();
    if (update) {
        update(identifiers ? identifiers->vorantelId : std::nullopt);
    }
}

}  // namespace zqb
