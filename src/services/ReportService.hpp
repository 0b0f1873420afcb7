#pragma once

#include "backend/Backend.hpp"
#include "foundation/MappedBlocks.hpp"
#include "foundation/QueueManager.hpp"
#include "host/Clock.hpp"
#include "model/EventObject.hpp"
#include "model/Identifiers.hpp"
#include "model/Package.hpp"
#include "model/Report.hpp"
#include "model/Reports.hpp"
#include "model/Storable.hpp"
#include "model/User.hpp"
#include "repositories/EventRepository.hpp"
#include "repositories/ReportsRepository.hpp"
#include "services/ReportRun.hpp"
#include "services/ReportServiceProtocol.hpp"
#include "services/StateManagerProtocol.hpp"
#include "services/UploadHandover.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zqb {

// Moves each user's buffered events into stored reports and sends those, one report per request, on the
// network serial queue; a report leaves the store only after the gateway accepted it, and a failure stops
// the run with everything after it kept for the next trigger. Single events go out at once as flash
// reports on the network flash queue.
//
// Every state read and every write of the sending flags happen on the income queue; a sending run gets a
// snapshot of what it sends (report, application key, identifiers) taken there. Blocks queued elsewhere
// hold the service weakly. Create it with `std::make_shared`.
//
// What makes it send, all on the income queue (every call but the flash ones goes through
// `sendBufferedEvents`, and the batch size and the timer periods are those of the state manager's active
// configuration):
// - a full stack: the events service counts the configuration's "countForRequest" stored events;
// - the request timer's tick ("timeForRequest") and a cleared user card, each after the card's changes;
// - the start sequence, a new session, the end of an activity, a switch or replacement of the user, a change
//   of level (set or level up), and tracking switched on or off;
// - the events that go out at once: a finished progression, the referrer, a real-currency or subscription
//   payment, the subscription products and the restored subscription history;
// - the host's own request (the public `sendBufferedEvents`, which the messaging logic uses too);
// - a run asked for while another was under way: the saved reports go once that one has finished.
// Flash reports: the alive timer's ping ("aliveTimeout") and the tracking-off status of a start-up.
class ReportService final : public ReportServiceProtocol, public std::enable_shared_from_this<ReportService> {
public:
    ReportService(std::shared_ptr<StateManagerProtocol> stateManager,
                  std::shared_ptr<EventRepository> eventRepository,
                  std::shared_ptr<ReportsRepository> reportsRepository,
                  std::shared_ptr<BackendProtocol> backend, std::shared_ptr<UploadHandover> uploads,
                  std::shared_ptr<const host::ClockProtocol> clock, QueueManager& incomeQueue,
                  QueueManager& networkSerialQueue, QueueManager& networkFlashQueue);

    const std::function<void()>& onReportSendAction() const override { return onReportSendAction_; }
    void setOnReportSendAction(std::function<void()> action) override {
        onReportSendAction_ = std::move(action);
    }

    void sendFlashEvent(const Storable& event) override;
    void sendBufferedEvents() override;
    void removeInactiveUserData(const std::vector<std::shared_ptr<User>>& users) override;
    void removeAllReports() override;
    void finishSending() override;

    // Makes this service the one that deletes the reports a destroyed library's upload had accepted once
    // this library took its file over (see `UploadHandover`): they leave the file as soon as it hears of
    // them, on the income queue. Called once the service is made.
    void claimHandedOver();

    // Income queue only: a sending run is queued or under way; another run was asked for meanwhile.
    bool isSending() const { return isSending_; }
    bool resendWhenFinish() const { return resendWhenFinish_; }

private:
    // A report closes once it holds this many events or bytes of their texts, whichever comes first; the
    // events are read this many at a time. A backlog goes in several reports, each of them what one request
    // carries, instead of one that would hold it all in memory. One turn of the income queue packs this
    // many reports at most.
    static constexpr std::size_t kReportEvents = 5'000;
    static constexpr std::size_t kReportBytes = std::size_t{256} << 10;
    static constexpr std::size_t kPageEvents = 256;
    static constexpr std::size_t kReportsPerTurn = 4;
    // Processes on one folder share its reports and events: one at a time packs a user's events, and one
    // sends a report, by a claim in the file (`DatabaseProtocol::claim`). A claim this old is given up: its
    // process died, or hung longer than a request may last.
    static constexpr int64_t kClaimMilliseconds = 120'000;

    std::vector<std::shared_ptr<User>> projectUsersInSendingOrder();
    // Packages of the configuration's batch of these texts each.
    std::vector<Package> createPackages(std::vector<std::string> texts);
    // Packs the user's stored events into stored reports, until none is left, a step fails or `budget`
    // reports were stored (each counted off it). Whether events were left for want of budget.
    bool packEventsOf(const User& user, std::size_t& budget, const std::unordered_set<int64_t>& held);
    // The rows of `table` among these that this process holds the claim of now, or nothing when the file
    // takes no claims at all (as when it is alone on a full disk) and the work goes on unclaimed.
    std::optional<std::vector<int64_t>> claimRows(const char* table, std::span<const int64_t> rowIds);
    // Whether a claim this process made at `claimedAt` is young enough to go on with, without writing it
    // again.
    static bool stillHeld(int64_t claimedAt, int64_t now);
    // Lets go of the packing claims held since the turn `turn`, unless a later turn has used them since.
    void releasePackingClaims(uint64_t turn);
    // The rows of `table` among these this process may do the work on now, on the income queue.
    std::unordered_set<int64_t> claimAll(const char* table, const std::vector<int64_t>& rowIds);
    // Deletes the events handed over as delivered (`UploadHandover::addAccepted`).
    void deleteDeliveredEvents();
    // Stores a report of these events (their ids and texts), and deletes them once it is stored, without an
    // allocation in between: want of memory there would leave them stored twice, to be sent twice. Whether
    // both were done.
    bool packReport(const User& user, MappedVector<int64_t> packed, std::vector<std::string> texts);
    void sendSavedReports();
    // False for a stored report without packages: sent, it would be accepted empty and deleted, and the
    // events it stood for would vanish unseen. Its row stays; the first meeting logs an ERROR.
    bool isSendable(const Report& report);
    // Stops at the first report that is not accepted, before any report once sending has ended, and before
    // any once every stored report was removed after `clearingsAtStart`.
    void sendReports(const std::shared_ptr<ReportRun>& run, const std::function<void()>& action,
                     uint64_t clearingsAtStart);
    // The reports of the run, in order, until one is refused or the run is stopped: whether all went.
    bool sendRun(ReportRun& run, const std::function<void()>& action, uint64_t clearingsAtStart);
    // Whether the gateway accepted it.
    bool sendReport(const std::string& appKey, const Identifiers& identifiers, const Reports& reports,
                    const std::function<void()>& action);
    bool responseHandler(const Reports& reports, const SendAnalyticsResult& result,
                         const std::function<void()>& action);
    // On the network serial queue: the gateway accepted these reports; their rows go on the income queue, or,
    // once sending has ended, through the file left open for the run (or to the library started next).
    void removeReports(const std::vector<std::shared_ptr<Report>>& reports);
    // On the income queue, until sending ends: deletes the accepted reports whose rows are still stored.
    void removeAcceptedReports();
    // The same, under `acceptedMutex_`.
    void deleteAccepted();
    // On the network serial queue, once a run has sent what it sends.
    void endRun();
    // Under `acceptedMutex_`: deletes the rows of reports the gateway accepted, and those of the events they
    // carry where the file may still hold them. Whether the reports' rows were deleted.
    bool deleteAcceptedRows(const std::vector<std::shared_ptr<Report>>& reports);
    // On the income queue: once the file holds every write reported done, forgets what was kept in case it
    // did not.
    void confirmStored();
    // On the income queue: deletes the stored reports the handover holds as accepted.
    void deleteHandedOver();
    // Whether `deleteHandedOver` deleted the report.
    bool wasHandedOver(const std::string& uuid);

    std::function<void()> onReportSendAction_;
    std::shared_ptr<StateManagerProtocol> stateManager_;
    std::shared_ptr<EventRepository> eventRepository_;
    std::shared_ptr<ReportsRepository> reportsRepository_;
    std::shared_ptr<BackendProtocol> backend_;
    const std::shared_ptr<UploadHandover> uploads_;
    const std::shared_ptr<const host::ClockProtocol> clock_;
    QueueManager& incomeQueue_;
    QueueManager& networkSerialQueue_;
    QueueManager& networkFlashQueue_;
    // Income queue: the file took no claims at the last `claimAll`.
    bool claimsUnwritable_ = false;
    // Income queue: the users whose packing this process holds the claim of, made then, and the last turn
    // that used them, whose release is queued behind the operations queued meanwhile.
    std::unordered_set<int64_t> packingClaims_;
    int64_t packingClaimedAt_ = 0;
    uint64_t packingTurn_ = 0;
    bool isSending_ = false;
    bool resendWhenFinish_ = false;
    // The packing of the rest of a backlog is queued.
    bool packingPosted_ = false;
    // The run queued or under way, while `isSending_`.
    std::shared_ptr<ReportRun> run_;
    // On the network serial queue: stored reports whose packages no longer read, each reported once.
    std::unordered_set<int64_t> unreadableReports_;
    // Reports the gateway accepted whose rows are still to be deleted: added on the network serial queue as
    // each is accepted, deleted on the income queue right after, or at the latest when sending ends for
    // good. One whose deletion the file refused stays here: it is never sent again, and its deletion is
    // tried again before every later run. Once sending has ended, the rows are deleted on the network queue
    // under this lock, which orders those deletions after the income queue's last.
    std::mutex acceptedMutex_;
    std::vector<std::shared_ptr<Report>> accepted_;
    // Under `acceptedMutex_`: a run is queued or under way on the network queue; and, once sending has ended
    // while it was, what keeps the file open for it.
    bool runUnderWay_ = false;
    std::unique_ptr<UploadHandover::Run> endedRun_;
    // Under `acceptedMutex_`, until the file is known to hold every write reported done (a commit that
    // passed, see `confirmStored`): the events each report packed since then carried, by the report's row
    // id. While a full disk keeps the packing in memory those events are still in the file, and a report
    // accepted meanwhile takes them with it, so that a launch after this one does not send them again.
    // Each with the database's write mark after the packing (`DatabaseProtocol::WriteMarks`).
    struct Packed {
        uint64_t mark = 0;
        MappedVector<int64_t> events;
    };
    std::unordered_map<int64_t, Packed> packedEvents_;
    // Under `acceptedMutex_`: the accepted reports deleted since then, with the write mark after their
    // deletion, which the destroy hands to the library started next when the file still does not hold it,
    // with the events of a packing the file did not hold either.
    struct Unconfirmed {
        uint64_t mark = 0;
        std::string uuid;
        MappedVector<int64_t> events;
    };
    std::vector<Unconfirmed> unconfirmedDeletions_;
    // Under `acceptedMutex_`: the events of `reports` whose packing the file may not hold, for the handover.
    std::vector<int64_t> unstoredPackingsOf(const std::vector<std::shared_ptr<Report>>& reports) const;
    // Under `acceptedMutex_`: the reports deleted by `deleteHandedOver`, which a run made before does not
    // send.
    std::unordered_set<std::string> handedOver_;
    // Sending has ended for good: a run under way sends no further report.
    std::atomic<bool> finished_{false};
    // Counts the removals of every stored report (tracking switched off), on the income queue; a run under
    // way stops at the next one.
    std::atomic<uint64_t> clearings_{0};
};

}  // namespace zqb
