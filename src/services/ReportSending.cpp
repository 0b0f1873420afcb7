#include "services/ReportSending.hpp"

#include "foundation/Logger.hpp"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zqb {

namespace {

std::string joinedUuids(const Reports& reports) {
    std::string text;
    for (const auto& report : reports.reports) {
        if (!text.empty()) {
            text += ", ";
        }
        text += report->uuid;
    }
    return text;
}

}  // namespace

ReportSending::ReportSending(std::shared_ptr<StateManagerProtocol> stateManager,
                             std::shared_ptr<ReportsRepository> reportsRepository,
                             std::shared_ptr<BackendProtocol> backend,
                             std::shared_ptr<ReportHandover> handover, std::shared_ptr<ReportClaims> claims,
                             QueueManager& incomeQueue, QueueManager& networkSerialQueue)
    : stateManager_(std::move(stateManager)),
      reportsRepository_(std::move(reportsRepository)),
      backend_(std::move(backend)),
      handover_(std::move(handover)),
      claims_(std::move(claims)),
      incomeQueue_(incomeQueue),
      networkSerialQueue_(networkSerialQueue) {}

void ReportSending::sendSavedReports() {
    if (isSending_) {
        // Also while a run is under way (one meets a gateway that cannot be reached for as long as it
        // fails): what a flood packs meanwhile is let go once the file holds it, not kept for the whole
        // flood.
        handover_->confirmStored();
        resendWhenFinish_ = true;
        return;
    }
    handover_->deleteAccepted();
    // Reports go out once the file holds their packing, else with what it takes to delete their events.
    handover_->confirmStored();
    auto accepted = handover_->pending();
    // The run sends what is stored now; what is stored meanwhile goes with the next.
    const auto lastId = reportsRepository_->lastId();
    if (!lastId) {
        return;
    }
    const auto users = usersInSendingOrder(*stateManager_);
    const auto activeUser = stateManager_->getActiveUser();
    const auto project = stateManager_->getActiveProject();
    const auto device = stateManager_->getActiveDeviceIdentifiers();

    std::vector<ReportRun::Sender> senders;
    for (const auto& user : users) {
        if (reportsRepository_->countForUser(user->idKey) <= accepted.ofUser[user->idKey]) {
            continue;
        }
        ReportRun::Sender sender;
        sender.userId = user->idKey;
        Identifiers& identifiers = sender.identifiers;
        if (device) {
            identifiers.deviceId = device->deviceIdentifier;
            identifiers.previousDeviceId = device->previousDeviceIdentifier;
        }
        identifiers.userId = user->userId;
        identifiers.previousUserId = user->previousUserId;
        // The gateway's numbers belong to the active user only.
        if (device && activeUser && user->idKey == activeUser->idKey) {
            identifiers.vorantelId = device->vorantelId;
            identifiers.crossPlatformVorantelId = device->crossPlatformVorantelId;
            identifiers.vorantelIdTimestamp = device->vorantelIdTimestamp;
        }
        senders.push_back(std::move(sender));
        Logger::writeLog(ZQBLogLevel::info,
                         "Send buffered events for user [" + user->userId.value_or("") + "]");
    }
    if (senders.empty()) {
        return;
    }
    isSending_ = true;
    handover_->runStarted();
    run_ = std::make_shared<ReportRun>(reportsRepository_, project ? project->applicationKey : std::string(),
                                       std::move(senders), *lastId, std::move(accepted.reports));
    if (std::exchange(madeARun_, true)) {
        postWeakly(networkSerialQueue_, weak_from_this(), &ReportSending::sendReports, run_,
                   onReportSendAction_, clearings_.load());
        return;
    }
    // The launch's first run (the start's packing turn makes it, or a call of the host's that came before
    // that turn) begins behind the host's calls queued meanwhile: its reads of the file hold the connection,
    // and the host's first events waited behind them to be stored.
    // Later runs go at once: one held back behind a busy queue would still be under way, and fail, when the
    // host asks again for what is buffered once the gateway is back, and that request would wait for the
    // next packing.
    postWeakly(
        incomeQueue_, weak_from_this(),
        [](ReportSending& self, const std::shared_ptr<ReportRun>& run, uint64_t clearings) {
            try {
                postWeakly(self.networkSerialQueue_, self.weak_from_this(), &ReportSending::sendReports, run,
                           self.onReportSendAction_, clearings);
            } catch (...) {
                // No memory to queue it: the run ends before it began, and the next packing makes another.
                self.handover_->runEnded();
                self.removePassedReports();
                self.run_.reset();
                self.isSending_ = false;
            }
        },
        run_, clearings_.load());
}

void ReportSending::removeReportsOf(std::span<const int64_t> userIds) {
    std::vector<int64_t> now(userIds.begin(), userIds.end());
    if (run_) {
        // Those the run has still to send go once it has passed them: they are not read into memory now.
        const auto later = run_->removeLater(userIds);
        std::erase_if(
            now, [&](int64_t user) { return std::find(later.begin(), later.end(), user) != later.end(); });
    }
    if (!now.empty()) {
        reportsRepository_->deleteForDataForUsers(now);
    }
}

void ReportSending::removePassedReports() {
    if (run_) {
        if (const auto removed = run_->removedUsers(); !removed.empty()) {
            reportsRepository_->deleteForDataForUsers(removed);
        }
    }
}

void ReportSending::removeAll() {
    clearings_.fetch_add(1);
    reportsRepository_->clear();
}

bool ReportSending::isSendable(const Report& report) {
    if (report.hasPackages()) {
        return true;
    }
    if (unreadableReports_.insert(report.idKey).second) {
        Logger::writeLog(ZQBLogLevel::error, "The stored report [" + report.uuid +
                                                 "] cannot be read and is not sent; its row is kept");
    }
    return false;
}

bool ReportSending::sendRun(ReportRun& run, const std::function<void()>& action, uint64_t clearingsAtStart) {
    ReportClaims::RunClaims claimed;
    for (;;) {
        if (handover_->finished()) {
            return false;
        }
        if (clearings_.load() != clearingsAtStart) {
            // Tracking was switched off since the run was made: nothing more leaves the device (the tracking
            // status excepted, which a run asked for meanwhile carries), and the headers it holds may name a
            // device id withdrawn meanwhile. (The reports of users removed meanwhile, among them the end of
            // the session a replaced user left, still go.)
            return true;
        }
        bool unread = false;
        const auto item = run.next(unread);
        if (!item) {
            // A report the file cannot show now ends the run as a refused one does: it is sent later.
            return !unread;
        }
        const auto& report = item->report;
        if (!isSendable(*report) || handover_->wasHandedOver(report->uuid)) {
            continue;
        }
        const auto toSend = claims_->claimToSend(claimed, report->idKey, item->following);
        if (toSend == ReportClaims::ToSend::gone) {
            // Sent and deleted since the run read it: done, and the run goes on with the next.
            continue;
        }
        if (toSend != ReportClaims::ToSend::claimed) {
            // Another process sends it, or the file is locked by one: this run ends as a refused one does,
            // and the next goes on from where that one is then.
            return false;
        }
        const Reports reports{{report}};
        if (handover_->claimAccepted(report->uuid)) {
            // Accepted by the gateway during an upload of a library destroyed since: not sent again.
            ReportHandover::logAcceptedBeforeRestart(report->uuid);
            handover_->accept(reports.reports);
            continue;
        }
        // The claim stays young while the upload lasts, however slow the link.
        const auto renewal = claims_->renewDuring(report->idKey, claimed);
        if (!sendReport(run.appKey(), *item->identifiers, reports, action)) {
            return false;
        }
    }
}

void ReportSending::sendReports(const std::shared_ptr<ReportRun>& run, const std::function<void()>& action,
                                uint64_t clearingsAtStart) {
    bool completed = true;
    // A report that could not even be tried for want of memory ends the run as a refused one does: the run
    // is over, so that the next one may start.
    try {
        completed = sendRun(*run, action, clearingsAtStart);
    } catch (...) {
        completed = false;
    }
    claims_->stopRenewing();
    handover_->runEnded();
    postWeakly(incomeQueue_, weak_from_this(), [completed](ReportSending& self) {
        self.removePassedReports();
        self.run_.reset();
        self.isSending_ = false;
        // A run asked for meanwhile is not made once sending has finished for good: the library is being
        // destroyed and its database closed. Nor after a run that did not complete.
        const bool again = completed && self.resendWhenFinish_ && !self.handover_->finished();
        if (!completed || again) {
            self.resendWhenFinish_ = false;
        }
        if (again) {
            self.sendSavedReports();
        }
    });
}

bool ReportSending::sendReport(const std::string& appKey, const Identifiers& identifiers,
                               const Reports& reports, const std::function<void()>& action) {
    Logger::writeLog(ZQBLogLevel::info, "Trying to send the Report [" + reports.reports.front()->uuid + "]");
    handover_->reserveAcceptance();
    return responseHandler(reports, backend_->sendAnalytics(appKey, identifiers, reports), action);
}

bool ReportSending::responseHandler(const Reports& reports, const SendAnalyticsResult& result,
                                    const std::function<void()>& action) {
    if (!result.isSuccess()) {
        Logger::writeLog(ZQBLogLevel::error, "Report [" + joinedUuids(reports) + "] submission failed: " +
                                                 result.error->localizedDescription());
        Logger::writeLog(ZQBLogLevel::debug, "The network queue is stopped");
        return false;
    }
    // Noted before anything that may want memory: a report the gateway accepted is never sent again because
    // an allocation was refused after its answer was read.
    handover_->accept(reports.reports);
    if (Logger::isLogged(ZQBLogLevel::info)) {
        try {
            Logger::writeLog(ZQBLogLevel::info,
                             "The report [" + joinedUuids(reports) + "] has been sent successfully");
        } catch (const std::bad_alloc&) {
        }
    }
    if (action) {
        action();
    }
    return true;
}

}  // namespace zqb
