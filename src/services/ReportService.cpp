#include "services/ReportService.hpp"

#include "backend/Config.hpp"
#include "foundation/Logger.hpp"
#include "foundation/QueueManager.hpp"
#include "foundation/SdkConstraints.hpp"
#include "foundation/TextUtils.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace zqb {

namespace {

// Claims are the process's, not the service's: a library started again in the process goes on with the work
// its predecessor claimed (the handover orders the two), and a child forked from it is another owner.
std::string processOwner() {
    static const std::string launch = text::uuidString();
    return std::to_string(::getpid()) + ":" + launch;
}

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

ReportService::ReportService(std::shared_ptr<StateManagerProtocol> stateManager,
                             std::shared_ptr<EventRepository> eventRepository,
                             std::shared_ptr<ReportsRepository> reportsRepository,
                             std::shared_ptr<BackendProtocol> backend,
                             std::shared_ptr<UploadHandover> uploads,
                             std::shared_ptr<const host::ClockProtocol> clock, QueueManager& incomeQueue,
                             QueueManager& networkSerialQueue, QueueManager& networkFlashQueue)
    : stateManager_(std::move(stateManager)),
      eventRepository_(std::move(eventRepository)),
      reportsRepository_(std::move(reportsRepository)),
      backend_(std::move(backend)),
      uploads_(std::move(uploads)),
      clock_(std::move(clock)),
      incomeQueue_(incomeQueue),
      networkSerialQueue_(networkSerialQueue),
      networkFlashQueue_(networkFlashQueue) {}

std::vector<std::shared_ptr<User>> ReportService::projectUsersInSendingOrder() {
    const auto project = stateManager_->getActiveProject();
    auto users = stateManager_->getAllUsers();
    std::erase_if(users, [&](const std::shared_ptr<User>& user) {
        return !user || !project || user->projectId != project->idKey;
    });
    // Users without a session go last; equal keys keep their stored order.
    std::stable_sort(users.begin(), users.end(), [](const auto& a, const auto& b) {
        constexpr auto last = std::numeric_limits<int64_t>::max();
        return a->sessionId.value_or(last) < b->sessionId.value_or(last);
    });
    return users;
}

std::vector<Package> ReportService::createPackages(std::vector<std::string> texts) {
    const auto deviceData = stateManager_->getDeviceData();
    if (!deviceData) {
        Logger::writeLog(ZQBLogLevel::error, "Cannot obtain device information!");
        return {};
    }
    const auto application = stateManager_->getAppData();
    const bool editorMode = stateManager_->isEditorMode();
    const auto project = stateManager_->getActiveProject();
    const auto count = static_cast<std::size_t>(
        std::max<int64_t>(project ? stateManager_->getActiveConfiguration().countForRequest : 1, 1));

    Package facts;
    facts.language = deviceData->language;
    if (!editorMode) {
        facts.appVersion = application.applicationVersion;
        facts.appBuildVersion = application.applicationBuildVersion;
    }
    facts.sdkVersion = SdkConstraints::sdkVersion();
    facts.sdkCodeVersion = SdkConstraints::sdkCodeVersion;
    facts.bundle = application.applicationBundle;

    std::vector<Package> packages;
    for (std::size_t first = 0; first < texts.size(); first += count) {
        const std::size_t end = first + std::min(count, texts.size() - first);
        Package package = facts;
        package.events.emplace();
        package.events->reserve(end - first);
        for (std::size_t index = first; index < end; ++index) {
            package.events->push_back(std::move(texts[index]));
        }
        packages.push_back(std::move(package));
    }
    return packages;
}

void ReportService::sendBufferedEvents() {
    deleteDeliveredEvents();
    // Those a run of a library destroyed meanwhile may be sending are not packed again until it has ended.
    const auto held = uploads_->heldEvents();
    const auto users = projectUsersInSendingOrder();
    // The users whose events this process may pack now, claimed at once: those another process packs are
    // left to it.
    std::vector<int64_t> withEvents;
    for (const auto& user : users) {
        if (eventRepository_->countForUser(user->idKey) > 0) {
            withEvents.push_back(user->idKey);
        }
    }
    // The claims of the last turn are still held while turns follow each other (a flood's stacks): they are
    // written again only for a user they lack, or once they are half as old as a claim may be.
    const int64_t now = host::millisecondsSince1970(*clock_);
    const bool holding = !packingClaims_.empty() && stillHeld(packingClaimedAt_, now) &&
                         std::all_of(withEvents.begin(), withEvents.end(),
                                     [&](int64_t user) { return packingClaims_.contains(user); });
    std::unordered_set<int64_t> claimed = packingClaims_;
    if (!holding) {
        claimed = claimAll("packing", withEvents);
        packingClaims_ = claimsUnwritable_ ? std::unordered_set<int64_t>() : claimed;
        packingClaimedAt_ = now;
    }
    std::size_t budget = kReportsPerTurn;
    bool more = false;
    for (const auto& user : users) {
        if (budget == 0) {
            more = more || eventRepository_->countForUser(user->idKey) > 0;
        } else if (claimed.contains(user->idKey)) {
            more = packEventsOf(*user, budget, held) || more;
        }
    }
    // Let go once the turns queued behind this one have run, after these packings in the file: another
    // process may pack what it records meanwhile, and reads it only once these packings are in the file.
    if (!packingClaims_.empty()) {
        try {
            postWeakly(incomeQueue_, weak_from_this(), &ReportService::releasePackingClaims, ++packingTurn_);
        } catch (...) {
            releasePackingClaims(packingTurn_);
        }
    }
    sendSavedReports();
    if (more && !packingPosted_) {
        // The rest of a backlog is packed in later turns of the queue, while the reports packed so far go:
        // the host's calls waiting behind this one are not held for the whole backlog, nor is the gateway.
        packingPosted_ = true;
        postWeakly(incomeQueue_, weak_from_this(), [](ReportService& self) {
            self.packingPosted_ = false;
            if (!self.finished_) {
                self.sendBufferedEvents();
            }
        });
    }
}

bool ReportService::packEventsOf(const User& user, std::size_t& budget,
                                 const std::unordered_set<int64_t>& held) {
    int64_t afterId = 0;
    bool exhausted = false;
    while (!exhausted) {
        if (budget == 0) {
            return true;
        }
        // One report's events, read a page at a time: what a backlog holds stays in the file until its turn.
        // Their ids are kept where the steps after the report's insert need nothing more (`packReport`).
        MappedVector<int64_t> packed;
        std::vector<std::string> texts;
        std::size_t bytes = 0;
        bool full = false;
        while (!exhausted && !full) {
            const std::size_t wanted = std::min(kPageEvents, kReportEvents - texts.size());
            EventRepository::Page next;
            next.afterId = afterId;
            next.limit = wanted;
            next.userId = user.idKey;
            auto page = eventRepository_->page(next);
            if (!page) {
                // The file cannot show them now: they wait for the next attempt, none packed twice.
                return false;
            }
            exhausted = page->size() < wanted;
            std::size_t taken = 0;
            while (taken < page->size() && !full) {
                auto& event = (*page)[taken++];
                afterId = event.idKey;
                if (held.contains(event.idKey)) {
                    continue;
                }
                packed.push_back(event.idKey);
                bytes += event.json.size();
                texts.push_back(std::move(event.json));
                full = texts.size() >= kReportEvents || bytes >= kReportBytes;
            }
            // The rest of a page goes in the next report.
            exhausted = exhausted && taken == page->size();
        }
        if (texts.empty() || !packReport(user, std::move(packed), std::move(texts))) {
            return false;
        }
        --budget;
    }
    return false;
}

bool ReportService::packReport(const User& user, MappedVector<int64_t> packed,
                               std::vector<std::string> texts) {
    auto packages = createPackages(std::move(texts));
    if (packages.empty()) {
        return false;
    }
    auto report = std::make_shared<Report>(std::move(packages));
    report->userId = user.idKey;
    reportsRepository_->insert(report);
    // The events leave their table only once the report that carries them has a row of its own.
    if (report->idKey < 0) {
        Logger::writeLog(ZQBLogLevel::error,
                         "The report for user [" + user.userId.value_or("") + "] could not be stored; its " +
                             std::to_string(packed.size()) + " events are kept for the next attempt");
        return false;
    }
    // Events that stay would be packed and sent again: the report goes instead, and they wait for the next
    // attempt.
    if (!eventRepository_->deletePacked(packed, user.idKey)) {
        reportsRepository_->deleteItems({report});
        return false;
    }
    const uint64_t mark = reportsRepository_->database()->writeMarks().made;
    std::lock_guard lock(acceptedMutex_);
    packedEvents_[report->idKey] = Packed{mark, std::move(packed)};
    return true;
}

void ReportService::confirmStored() {
    // Without a commit of its own: the packings and deletions the file already holds are let go.
    const uint64_t committed = reportsRepository_->database()->writeMarks().committed;
    std::lock_guard lock(acceptedMutex_);
    std::erase_if(packedEvents_, [&](const auto& entry) { return entry.second.mark <= committed; });
    std::erase_if(unconfirmedDeletions_, [&](const auto& entry) { return entry.mark <= committed; });
}

void ReportService::sendSavedReports() {
    if (isSending_) {
        resendWhenFinish_ = true;
        return;
    }
    removeAcceptedReports();
    // Reports go out once the file holds their packing, else with what it takes to delete their events.
    confirmStored();
    std::unordered_set<int64_t> accepted;
    std::unordered_map<int64_t, int64_t> acceptedOfUser;
    {
        std::lock_guard lock(acceptedMutex_);
        for (const auto& report : accepted_) {
            if (accepted.insert(report->idKey).second) {
                ++acceptedOfUser[report->userId];
            }
        }
    }
    // The run sends what is stored now; what is stored meanwhile goes with the next.
    const auto lastId = reportsRepository_->lastId();
    if (!lastId) {
        return;
    }
    const auto users = projectUsersInSendingOrder();
    const auto activeUser = stateManager_->getActiveUser();
    const auto project = stateManager_->getActiveProject();
    const auto device = stateManager_->getActiveDeviceIdentifiers();

    std::vector<ReportRun::Sender> senders;
    for (const auto& user : users) {
        if (reportsRepository_->countForUser(user->idKey) <= acceptedOfUser[user->idKey]) {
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
    {
        std::lock_guard lock(acceptedMutex_);
        runUnderWay_ = true;
    }
    run_ = std::make_shared<ReportRun>(reportsRepository_, project ? project->applicationKey : std::string(),
                                       std::move(senders), *lastId, std::move(accepted));
    postWeakly(networkSerialQueue_, weak_from_this(), &ReportService::sendReports, run_, onReportSendAction_,
               clearings_.load());
}

bool ReportService::isSendable(const Report& report) {
    if (report.hasPackages()) {
        return true;
    }
    if (unreadableReports_.insert(report.idKey).second) {
        Logger::writeLog(ZQBLogLevel::error, "The stored report [" + report.uuid +
                                                 "] cannot be read and is not sent; its row is kept");
    }
    return false;
}

bool ReportService::sendRun(ReportRun& run, const std::function<void()>& action, uint64_t clearingsAtStart) {
    // The reports of the run this process holds the claim of, and since when: those the run read ahead are
    // claimed with the one that goes, in one write, and not again while their claims are young enough to
    // outlast the uploads before theirs.
    std::unordered_set<int64_t> claimed;
    int64_t claimedAt = 0;
    for (;;) {
        if (finished_) {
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
        if (!isSendable(*report) || wasHandedOver(report->uuid)) {
            continue;
        }
        const int64_t now = host::millisecondsSince1970(*clock_);
        if (!claimed.contains(report->idKey) || !stillHeld(claimedAt, now)) {
            std::vector<int64_t> ids{report->idKey};
            ids.insert(ids.end(), item->following.begin(), item->following.end());
            const auto held = claimRows("reports", ids);
            claimed.clear();
            if (held) {
                if (std::find(held->begin(), held->end(), report->idKey) == held->end()) {
                    // Another process sends it, or the file is locked by one: this run ends as a refused one
                    // does, and the next goes on from where that one is then.
                    return false;
                }
                claimed.insert(held->begin(), held->end());
                claimedAt = now;
            }
        }
        const Reports reports{{report}};
        if (uploads_->claimAccepted(report->uuid)) {
            // Accepted by the gateway during an upload of a library destroyed since: not sent again.
            Logger::writeLog(ZQBLogLevel::debug, "The report [" + report->uuid +
                                                     "] was accepted before the library was started again; "
                                                     "it is deleted, not sent again");
            removeReports(reports.reports);
            continue;
        }
        if (!sendReport(run.appKey(), *item->identifiers, reports, action)) {
            return false;
        }
    }
}

void ReportService::sendReports(const std::shared_ptr<ReportRun>& run, const std::function<void()>& action,
                                uint64_t clearingsAtStart) {
    bool completed = true;
    // A report that could not even be tried for want of memory ends the run as a refused one does: the run
    // is over, so that the next one may start.
    try {
        completed = sendRun(*run, action, clearingsAtStart);
    } catch (...) {
        completed = false;
    }
    endRun();
    if (!completed) {
        postWeakly(incomeQueue_, weak_from_this(), [](ReportService& self) {
            self.run_.reset();
            self.isSending_ = false;
            self.resendWhenFinish_ = false;
        });
        return;
    }
    postWeakly(incomeQueue_, weak_from_this(), [](ReportService& self) {
        self.run_.reset();
        self.isSending_ = false;
        // A run asked for meanwhile is not made once sending has finished for good: the library is being
        // destroyed and its database closed.
        if (self.resendWhenFinish_ && !self.finished_) {
            self.resendWhenFinish_ = false;
            self.sendSavedReports();
        }
    });
}

void ReportService::endRun() {
    std::unique_ptr<UploadHandover::Run> ended;
    std::lock_guard lock(acceptedMutex_);
    runUnderWay_ = false;
    // Released after the lock: a file left open for this run is closed now.
    ended = std::move(endedRun_);
}

bool ReportService::sendReport(const std::string& appKey, const Identifiers& identifiers,
                               const Reports& reports, const std::function<void()>& action) {
    Logger::writeLog(ZQBLogLevel::info, "Trying to send the Report [" + reports.reports.front()->uuid + "]");
    {
        // Room to note the acceptance, taken before the gateway has the report: noting it wants no memory.
        std::lock_guard lock(acceptedMutex_);
        accepted_.reserve(accepted_.size() + reports.reports.size());
    }
    return responseHandler(reports, backend_->sendAnalytics(appKey, identifiers, reports), action);
}

bool ReportService::responseHandler(const Reports& reports, const SendAnalyticsResult& result,
                                    const std::function<void()>& action) {
    if (!result.isSuccess()) {
        Logger::writeLog(ZQBLogLevel::error, "Report [" + joinedUuids(reports) + "] submission failed: " +
                                                 result.error->localizedDescription());
        Logger::writeLog(ZQBLogLevel::debug, "The network queue is stopped");
        return false;
    }
    // Noted before anything that may want memory: a report the gateway accepted is never sent again because
    // an allocation was refused after its answer was read.
    removeReports(reports.reports);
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

void ReportService::removeReports(const std::vector<std::shared_ptr<Report>>& reports) {
    {
        std::lock_guard lock(acceptedMutex_);
        if (!finished_) {
            accepted_.insert(accepted_.end(), reports.begin(), reports.end());
        } else {
            // The library was destroyed meanwhile: the deletion posted to the income queue would land where
            // the service is gone. The rows go now, while the file is open for this run; once a start-up has
            // taken it over, the library started there deletes them.
            const bool deleted =
                endedRun_ && endedRun_->whileOpen([&] { return deleteAcceptedRows(reports); });
            if (!deleted) {
                std::vector<std::string> uuids;
                for (const auto& report : reports) {
                    uuids.push_back(report->uuid);
                }
                uploads_->addAccepted(uuids, unstoredPackingsOf(reports));
            }
            return;
        }
    }
    postWeakly(incomeQueue_, weak_from_this(), &ReportService::removeAcceptedReports);
}

void ReportService::removeAcceptedReports() {
    std::lock_guard lock(acceptedMutex_);
    // Once sending has ended, `finishSending` has deleted them, and later ones are deleted on the network
    // queue.
    if (!finished_) {
        deleteAccepted();
    }
}

void ReportService::deleteAccepted() {
    if (!accepted_.empty() && deleteAcceptedRows(accepted_)) {
        accepted_.clear();
    }
}

bool ReportService::deleteAcceptedRows(const std::vector<std::shared_ptr<Report>>& reports) {
    if (!reportsRepository_->deleteAccepted(reports)) {
        return false;
    }
    const auto marks = reportsRepository_->database()->writeMarks();
    for (const auto& report : reports) {
        Unconfirmed deletion{marks.made, report->uuid, {}};
        if (const auto packed = packedEvents_.find(report->idKey); packed != packedEvents_.end()) {
            // A packing the file does not hold yet leaves the events in it: they go with the report.
            if (packed->second.mark > marks.committed) {
                eventRepository_->deleteDelivered(packed->second.events);
                deletion.events = std::move(packed->second.events);
            }
            packedEvents_.erase(packed);
        }
        unconfirmedDeletions_.push_back(std::move(deletion));
    }
    return true;
}

std::vector<int64_t> ReportService::unstoredPackingsOf(
    const std::vector<std::shared_ptr<Report>>& reports) const {
    std::vector<int64_t> events;
    for (const auto& report : reports) {
        if (const auto packed = packedEvents_.find(report->idKey); packed != packedEvents_.end()) {
            events.insert(events.end(), packed->second.events.begin(), packed->second.events.end());
        }
    }
    return events;
}

void ReportService::finishSending() {
    // The run under way is not waited for: a stopping call of the host queued behind this operation would
    // wait with it. It sends no further report, and deletes what the gateway accepts meanwhile itself.
    std::lock_guard lock(acceptedMutex_);
    finished_ = true;
    releasePackingClaims(packingTurn_);
    uploads_->dropClaimant(this);
    deleteAccepted();
    std::vector<std::string> uuids;
    // The file refused their deletion: the library started next deletes them instead of sending them, and
    // the events of a packing the file does not hold either (they are in it still, unpacked).
    for (const auto& report : accepted_) {
        uuids.push_back(report->uuid);
    }
    std::vector<int64_t> delivered = unstoredPackingsOf(accepted_);
    accepted_.clear();
    // Deleted, but the file may not hold it yet: a failure that keeps the last writes in memory loses them
    // at the close.
    if (!unconfirmedDeletions_.empty() && !reportsRepository_->database()->commitWritesNow()) {
        for (auto& deletion : unconfirmedDeletions_) {
            uuids.push_back(std::move(deletion.uuid));
            delivered.insert(delivered.end(), deletion.events.begin(), deletion.events.end());
        }
    }
    unconfirmedDeletions_.clear();
    if (!uuids.empty() || !delivered.empty()) {
        uploads_->addAccepted(uuids, delivered);
    }
    if (runUnderWay_) {
        endedRun_ = UploadHandover::runUnderWay(uploads_);
        // The report out now may be one whose packing the file does not hold: its events stay out of the
        // next library's packing until the run has ended.
        for (const auto& [report, packing] : packedEvents_) {
            endedRun_->hold(packing.events);
        }
    }
}

void ReportService::claimHandedOver() {
    uploads_->setClaimant(this, [weak = weak_from_this(), &queue = incomeQueue_] {
        postWeakly(queue, weak, &ReportService::deleteHandedOver);
    });
}

std::unordered_set<int64_t> ReportService::claimAll(const char* table, const std::vector<int64_t>& rowIds) {
    if (rowIds.empty()) {
        return {};
    }
    const auto held = claimRows(table, rowIds);
    claimsUnwritable_ = !held;
    const auto& taken = held ? *held : rowIds;
    return {taken.begin(), taken.end()};
}

bool ReportService::stillHeld(int64_t claimedAt, int64_t now) {
    // Half the time a claim is given up after, and never on a clock set back.
    return now >= claimedAt && now - claimedAt < kClaimMilliseconds / 2;
}

void ReportService::releasePackingClaims(uint64_t turn) {
    if (turn != packingTurn_ || packingClaims_.empty()) {
        return;
    }
    packingClaims_.clear();
    reportsRepository_->database()->deleteRows(
        "claims", "tableName = ? AND owner = ?",
        {SQLiteValue(std::string("packing")), SQLiteValue(processOwner())});
}

std::optional<std::vector<int64_t>> ReportService::claimRows(const char* table,
                                                             std::span<const int64_t> rowIds) {
    const int64_t now = host::millisecondsSince1970(*clock_);
    return reportsRepository_->database()->claim(table, rowIds, processOwner(), now,
                                                 now - kClaimMilliseconds);
}

void ReportService::deleteDeliveredEvents() {
    // Events a report the gateway accepted had carried, whose packing the last library's file did not keep:
    // still in the file, unpacked, under ids no other library gives, and deleted rather than sent again.
    if (auto delivered = uploads_->takeDeliveredEvents();
        !delivered.empty() && !eventRepository_->deleteDelivered(delivered)) {
        uploads_->keepDeliveredEvents(delivered);
    }
}

void ReportService::deleteHandedOver() {
    deleteDeliveredEvents();
    const auto uuids = uploads_->acceptedReports();
    if (uuids.empty()) {
        return;
    }
    std::vector<std::shared_ptr<Report>> found;
    for (const auto& uuid : std::unordered_set<std::string>(uuids.begin(), uuids.end())) {
        // One the file cannot show now is not sent by this library: `sendRun` asks the handover first.
        ReportsRepository::Page wanted;
        wanted.limit = 1;
        wanted.uuid = uuid;
        if (auto page = reportsRepository_->page(wanted); page && !page->empty()) {
            found.push_back(std::move(page->front()));
        }
    }
    std::lock_guard lock(acceptedMutex_);
    if (finished_) {
        return;
    }
    for (const auto& report : found) {
        if (handedOver_.insert(report->uuid).second) {
            Logger::writeLog(ZQBLogLevel::debug, "The report [" + report->uuid +
                                                     "] was accepted before the library was started again; "
                                                     "it is deleted, not sent again");
            accepted_.push_back(report);
        }
    }
    // One whose deletion the file refuses stays in `accepted_`: not sent, and deleted again later.
    deleteAccepted();
}

bool ReportService::wasHandedOver(const std::string& uuid) {
    std::lock_guard lock(acceptedMutex_);
    return handedOver_.contains(uuid);
}

void ReportService::sendFlashEvent(const Storable& event) {
    const auto project = stateManager_->getActiveProject();
    const auto user = stateManager_->getActiveUser();
    const std::string appKey = project ? project->applicationKey : std::string();
    const Identifiers identifiers = user ? stateManager_->getIdentifiers(*user) : Identifiers{};

    // Without device facts the report still goes out, with no packages.
    auto report = std::make_shared<Report>(createPackages({event.getJson()}));

    networkFlashQueue_.addOperation(
        [weak = weak_from_this(), report = std::move(report), appKey, identifiers] {
            const auto self = weak.lock();
            if (!self) {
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
    const auto ids = User::idKeys(users);
    if (run_) {
        run_->keepReportsOf(ids);
    }
    reportsRepository_->deleteForDataForUsers(ids);
}

void ReportService::removeAllReports() {
    clearings_.fetch_add(1);
    reportsRepository_->clear();
}

}  // namespace zqb
