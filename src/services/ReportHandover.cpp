#include "services/ReportHandover.hpp"

#include "foundation/Logger.hpp"

#include <utility>

namespace zqb {

ReportHandover::ReportHandover(std::shared_ptr<EventRepository> eventRepository,
                               std::shared_ptr<ReportsRepository> reportsRepository,
                               std::shared_ptr<UploadHandover> uploads, std::shared_ptr<ReportClaims> claims,
                               QueueManager& incomeQueue)
    : eventRepository_(std::move(eventRepository)),
      reportsRepository_(std::move(reportsRepository)),
      uploads_(std::move(uploads)),
      claims_(std::move(claims)),
      incomeQueue_(incomeQueue) {}

void ReportHandover::notePacked(int64_t reportId, MappedVector<int64_t> events) {
    const uint64_t mark = reportsRepository_->database()->writeMarks().made;
    std::lock_guard lock(mutex_);
    packedEvents_[reportId] = Packed{mark, std::move(events)};
}

void ReportHandover::confirmStored() {
    // Without a commit of its own: the packings and deletions the file already holds are let go.
    const uint64_t committed = reportsRepository_->database()->writeMarks().committed;
    std::lock_guard lock(mutex_);
    std::erase_if(packedEvents_, [&](const auto& entry) { return entry.second.mark <= committed; });
    std::erase_if(unconfirmedDeletions_, [&](const auto& entry) { return entry.mark <= committed; });
}

ReportHandover::Pending ReportHandover::pending() {
    Pending pending;
    std::lock_guard lock(mutex_);
    for (const auto& report : accepted_) {
        if (pending.reports.insert(report->idKey).second) {
            ++pending.ofUser[report->userId];
        }
    }
    return pending;
}

void ReportHandover::runStarted() {
    std::lock_guard lock(mutex_);
    runUnderWay_ = true;
}

void ReportHandover::runEnded() {
    std::unique_ptr<UploadHandover::Run> ended;
    std::lock_guard lock(mutex_);
    runUnderWay_ = false;
    // Released after the lock: a file left open for this run is closed now.
    ended = std::move(endedRun_);
}

void ReportHandover::reserveAcceptance() {
    std::lock_guard lock(mutex_);
    accepted_.reserve(accepted_.size() + 1);
}

void ReportHandover::accept(const std::vector<std::shared_ptr<Report>>& reports) {
    {
        std::lock_guard lock(mutex_);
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
    postWeakly(incomeQueue_, weak_from_this(), &ReportHandover::deleteAccepted);
}

void ReportHandover::deleteAccepted() {
    std::lock_guard lock(mutex_);
    // Once sending has ended, `finish` has deleted them, and later ones are deleted on the sending queue.
    if (!finished_) {
        deleteAcceptedLocked();
    }
}

void ReportHandover::deleteAcceptedLocked() {
    if (!accepted_.empty() && deleteAcceptedRows(accepted_)) {
        accepted_.clear();
    }
}

bool ReportHandover::deleteAcceptedRows(const std::vector<std::shared_ptr<Report>>& reports) {
    if (!reportsRepository_->deleteAccepted(reports)) {
        return false;
    }
    const auto marks = reportsRepository_->database()->writeMarks();
    std::vector<int64_t> done;
    done.reserve(reports.size());
    for (const auto& report : reports) {
        done.push_back(report->idKey);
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
    // Their claims go with them.
    claims_->release(done);
    return true;
}

std::vector<int64_t> ReportHandover::unstoredPackingsOf(
    const std::vector<std::shared_ptr<Report>>& reports) const {
    std::vector<int64_t> events;
    for (const auto& report : reports) {
        if (const auto packed = packedEvents_.find(report->idKey); packed != packedEvents_.end()) {
            events.insert(events.end(), packed->second.events.begin(), packed->second.events.end());
        }
    }
    return events;
}

void ReportHandover::finish() {
    // The run under way is not waited for: a stopping call of the host queued behind this operation would
    // wait with it. It sends no further report, and deletes what the gateway accepts meanwhile itself.
    std::lock_guard lock(mutex_);
    finished_ = true;
    uploads_->dropClaimant(this);
    deleteAcceptedLocked();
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

void ReportHandover::claimHandedOver() {
    uploads_->setClaimant(this, [weak = weak_from_this(), &queue = incomeQueue_] {
        postWeakly(queue, weak, &ReportHandover::deleteHandedOver);
    });
}

void ReportHandover::deleteDeliveredEvents() {
    // Events a report the gateway accepted had carried, whose packing the last library's file did not keep:
    // still in the file, unpacked, under ids no other library gives, and deleted rather than sent again.
    if (auto delivered = uploads_->takeDeliveredEvents();
        !delivered.empty() && !eventRepository_->deleteDelivered(delivered)) {
        uploads_->keepDeliveredEvents(delivered);
    }
}

void ReportHandover::deleteHandedOver() {
    deleteDeliveredEvents();
    const auto uuids = uploads_->acceptedReports();
    if (uuids.empty()) {
        return;
    }
    std::vector<std::shared_ptr<Report>> found;
    for (const auto& uuid : std::unordered_set<std::string>(uuids.begin(), uuids.end())) {
        // One the file cannot show now is not sent by this library: a run asks the handover first.
        ReportsRepository::Page wanted;
        wanted.limit = 1;
        wanted.uuid = uuid;
        if (auto page = reportsRepository_->page(wanted); page && !page->empty()) {
            found.push_back(std::move(page->front()));
        }
    }
    std::lock_guard lock(mutex_);
    if (finished_) {
        return;
    }
    for (const auto& report : found) {
        if (handedOver_.insert(report->uuid).second) {
            logAcceptedBeforeRestart(report->uuid);
            accepted_.push_back(report);
        }
    }
    // One whose deletion the file refuses stays in `accepted_`: not sent, and deleted again later.
    deleteAcceptedLocked();
}

void ReportHandover::logAcceptedBeforeRestart(const std::string& uuid) {
    Logger::writeLog(ZQBLogLevel::debug, "The report [" + uuid +
                                             "] was accepted before the library was started again; it is "
                                             "deleted, not sent again");
}

bool ReportHandover::wasHandedOver(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    return handedOver_.contains(uuid);
}

}  // namespace zqb
