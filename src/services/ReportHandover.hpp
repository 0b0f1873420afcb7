#pragma once

#include "foundation/MappedBlocks.hpp"
#include "foundation/QueueManager.hpp"
#include "model/Report.hpp"
#include "repositories/EventRepository.hpp"
#include "repositories/ReportsRepository.hpp"
#include "services/ReportClaims.hpp"
#include "services/UploadHandover.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zqb {

// What becomes of the reports the gateway accepted: their rows are deleted, and a report accepted is never
// sent again, by this library, by one started after its destroy in the same process, or by a launch after
// this one. When the file does not take a deletion before the destroy (a full disk), the report and the
// events it carried go to the library started next through the process's `UploadHandover`, and that library
// deletes what is handed to it.
//
// Acceptances are noted on the sending queue and their rows deleted on the income queue right after, or at
// the latest when sending ends for good (`finish`); a run still out after that deletes what is accepted
// through the file left open for it. Safe from any thread. Create it with `std::make_shared`.
class ReportHandover : public std::enable_shared_from_this<ReportHandover> {
public:
    ReportHandover(std::shared_ptr<EventRepository> eventRepository,
                   std::shared_ptr<ReportsRepository> reportsRepository,
                   std::shared_ptr<UploadHandover> uploads, std::shared_ptr<ReportClaims> claims,
                   QueueManager& incomeQueue);

    // Sending has ended for good: a run under way sends no further report.
    bool finished() const { return finished_; }

    // Income queue: the events of a report just packed, which stay in the file with it until the file holds
    // that packing (see `confirmStored`).
    void notePacked(int64_t reportId, MappedVector<int64_t> events);
    // Income queue: once the file holds every write reported done, forgets what was kept in case it did not.
    void confirmStored();

    // Income queue: the reports accepted whose rows are still stored, and how many of them each user has.
    struct Pending {
        std::unordered_set<int64_t> reports;
        std::unordered_map<int64_t, int64_t> ofUser;
    };
    Pending pending();
    // A sending run has been queued, and it has sent what it sends.
    void runStarted();
    void runEnded();
    // On the sending queue, before the gateway has a report: room to note its acceptance, so that noting it
    // wants no memory.
    void reserveAcceptance();
    // On the sending queue: the gateway accepted these reports; their rows go on the income queue, or, once
    // sending has ended, through the file left open for the run (or to the library started next).
    void accept(const std::vector<std::shared_ptr<Report>>& reports);
    // Income queue, until sending ends: deletes the accepted reports whose rows are still stored.
    void deleteAccepted();
    // True once for a report accepted during an upload of a library destroyed since: not sent again.
    bool claimAccepted(const std::string& uuid) { return uploads_->claimAccepted(uuid); }
    // DEBUG: the report was accepted during an upload of a library destroyed since, and is deleted.
    static void logAcceptedBeforeRestart(const std::string& uuid);
    // Whether `deleteHandedOver` deleted the report, which a run made before does not send.
    bool wasHandedOver(const std::string& uuid);

    // Events a run of a library destroyed meanwhile may be sending, not packed again until it has ended.
    std::unordered_set<int64_t> heldEvents() { return uploads_->heldEvents(); }
    // Deletes the events handed over as delivered (`UploadHandover::addAccepted`).
    void deleteDeliveredEvents();

    // Makes this the one that deletes the reports a destroyed library's upload had accepted once this library
    // took its file over (see `UploadHandover`): they leave the file as soon as it hears of them, on the
    // income queue.
    void claimHandedOver();
    // On the income queue: ends sending for good. The reports accepted are deleted now; those whose deletion
    // the file refused, or does not hold yet, are handed to the library started next.
    void finish();

private:
    // Under `mutex_`.
    void deleteAcceptedLocked();
    // Under `mutex_`: deletes the rows of reports the gateway accepted, and those of the events they carry
    // where the file may still hold them. Whether the reports' rows were deleted.
    bool deleteAcceptedRows(const std::vector<std::shared_ptr<Report>>& reports);
    // Under `mutex_`: the events of `reports` whose packing the file may not hold, for the handover.
    std::vector<int64_t> unstoredPackingsOf(const std::vector<std::shared_ptr<Report>>& reports) const;
    // On the income queue: deletes the stored reports the handover holds as accepted.
    void deleteHandedOver();

    const std::shared_ptr<EventRepository> eventRepository_;
    const std::shared_ptr<ReportsRepository> reportsRepository_;
    const std::shared_ptr<UploadHandover> uploads_;
    const std::shared_ptr<ReportClaims> claims_;
    QueueManager& incomeQueue_;

    // Reports the gateway accepted whose rows are still to be deleted. One whose deletion the file refused
    // stays here: it is never sent again, and its deletion is tried again before every later run. Once
    // sending has ended, the rows are deleted on the sending queue under this lock, which orders those
    // deletions after the income queue's last.
    std::mutex mutex_;
    std::vector<std::shared_ptr<Report>> accepted_;
    // Under `mutex_`: a run is queued or under way; and, once sending has ended while it was, what keeps the
    // file open for it.
    bool runUnderWay_ = false;
    std::unique_ptr<UploadHandover::Run> endedRun_;
    // Under `mutex_`, until the file is known to hold every write reported done (a commit that passed, see
    // `confirmStored`): the events each report packed since then carried, by the report's row id. While a
    // full disk keeps the packing in memory those events are still in the file, and a report accepted
    // meanwhile takes them with it, so that a launch after this one does not send them again. Each with the
    // database's write mark after the packing (`DatabaseProtocol::WriteMarks`).
    struct Packed {
        uint64_t mark = 0;
        MappedVector<int64_t> events;
    };
    std::unordered_map<int64_t, Packed> packedEvents_;
    // Under `mutex_`: the accepted reports deleted since then, with the write mark after their deletion,
    // which the destroy hands to the library started next when the file still does not hold it, with the
    // events of a packing the file did not hold either.
    struct Unconfirmed {
        uint64_t mark = 0;
        std::string uuid;
        MappedVector<int64_t> events;
    };
    std::vector<Unconfirmed> unconfirmedDeletions_;
    // Under `mutex_`: the reports deleted by `deleteHandedOver`.
    std::unordered_set<std::string> handedOver_;
    std::atomic<bool> finished_{false};
};

}  // namespace zqb
