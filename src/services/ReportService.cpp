#include "services/ReportService.hpp"

#include "foundation/Logger.hpp"

#include <new>
#include <utility>

namespace zqb {

ReportService::ReportService(std::shared_ptr<StateManagerProtocol> stateManager,
                             std::shared_ptr<BackendProtocol> backend, Parts parts, QueueManager& incomeQueue,
                             QueueManager& networkFlashQueue)
    : stateManager_(std::move(stateManager)),
      backend_(std::move(backend)),
      packing_(std::move(parts.packing)),
      sending_(std::move(parts.sending)),
      claims_(std::move(parts.claims)),
      handover_(std::move(parts.handover)),
      incomeQueue_(incomeQueue),
      networkFlashQueue_(networkFlashQueue) {}

std::shared_ptr<ReportService> ReportService::assemble(
    std::shared_ptr<StateManagerProtocol> stateManager, std::shared_ptr<EventRepository> eventRepository,
    std::shared_ptr<ReportsRepository> reportsRepository, std::shared_ptr<BackendProtocol> backend,
    std::shared_ptr<UploadHandover> uploads, const host::Environment& environment, QueueManager& incomeQueue,
    QueueManager& networkSerialQueue, QueueManager& networkFlashQueue) {
    std::shared_ptr<const host::ClockProtocol> clock = environment.clock();
    auto place = environment.processPlace();
    auto scheduler = environment.delayedScheduler();
    Parts parts;
    parts.claims = std::make_shared<ReportClaims>(reportsRepository->database(), std::move(clock),
                                                  std::move(place), std::move(scheduler), incomeQueue);
    parts.handover = std::make_shared<ReportHandover>(eventRepository, reportsRepository, std::move(uploads),
                                                      parts.claims, incomeQueue);
    parts.packing = std::make_shared<ReportPacking>(stateManager, std::move(eventRepository),
                                                    reportsRepository, parts.handover, parts.claims);
    parts.sending =
        std::make_shared<ReportSending>(stateManager, std::move(reportsRepository), backend, parts.handover,
                                        parts.claims, incomeQueue, networkSerialQueue);
    return std::make_shared<ReportService>(std::move(stateManager), std::move(backend), std::move(parts),
                                           incomeQueue, networkFlashQueue);
}

void ReportService::sendBufferedEvents() {
    handover_->deleteDeliveredEvents();
    // Those a run of a library destroyed meanwhile may be sending are not packed again until it has ended.
    const auto held = handover_->heldEvents();
    const auto users = usersInSendingOrder(*stateManager_);
    // The users whose events this process may pack now, claimed at once: those another process packs are
    // left to it.
    const auto claimed = claims_->claimPacking(packing_->usersWithEvents(users));
    const bool more = packing_->packTurn(users, claimed, held);
    sending_->sendSavedReports();
    if (more) {
        // The rest of a backlog is packed in later turns of the queue, while the reports packed so far go:
        // the host's calls waiting behind this one are not held for the whole backlog, nor is the gateway.
        postPackingTurn();
    }
}

void ReportService::sendBufferedEventsLater() {
    try {
        postPackingTurn();
    } catch (const std::bad_alloc&) {
        // No memory to queue the turn: packed now, as a request of the host's would be.
        sendBufferedEvents();
    }
}

void ReportService::postPackingTurn() {
    if (packingPosted_) {
        return;
    }
    postWeakly(incomeQueue_, weak_from_this(), [](ReportService& self) {
        self.packingPosted_ = false;
        // Sending ended for good meanwhile (the library is being destroyed): what is stored waits for the
        // next one.
        if (!self.handover_->finished()) {
            self.sendBufferedEvents();
        }
    });
    packingPosted_ = true;
}

void ReportService::sendFlashEvent(const Storable& event) {
    const auto project = stateManager_->getActiveProject();
    const auto user = stateManager_->getActiveUser();
    const std::string appKey = project ? project->applicationKey : std::string();
    const Identifiers identifiers = user ? stateManager_->getIdentifiers(*user) : Identifiers{};

    // Without device facts the report still goes out, with no packages.
    auto report = std::make_shared<Report>(packing_->packages({event.getJson()}));

    // A flash made before tracking was switched off, waiting behind a slow one, stays on the device as the
    // stored reports do; the tracking-off status itself is made after the switch and goes.
    networkFlashQueue_.addOperation([weak = weak_from_this(), report = std::move(report), appKey, identifiers,
                                     clearings = sending_->clearings()] {
        const auto self = weak.lock();
        if (!self || self->sending_->clearings() != clearings) {
            return;
        }
        Logger::writeLog(ZQBLogLevel::info, "Trying to send the Report [" + report->uuid + "]");
        const auto result = self->backend_->sendAnalytics(appKey, identifiers, Reports{{report}});
        if (result.isSuccess()) {
            Logger::writeLog(ZQBLogLevel::info,
                             "The report [" + report->uuid + "] has been sent successfully");
        } else {
            Logger::writeLog(ZQBLogLevel::error, "Report [" + report->uuid + "] submission failed: " +
                                                     result.error->localizedDescription());
        }
    });
}

void ReportService::removeInactiveUserData(const std::vector<std::shared_ptr<User>>& users) {
    sending_->removeReportsOf(User::idKeys(users));
}

void ReportService::removeAllReports() {
    sending_->removeAll();
}

void ReportService::finishSending() {
    // The reports of removed users that the run under way was to pass go now: it sends no further report.
    sending_->removePassedReports();
    handover_->finish();
    claims_->releasePacking();
}

}  // namespace zqb
