#pragma once

#include "backend/Backend.hpp"
#include "foundation/QueueManager.hpp"
#include "model/Report.hpp"
#include "model/Reports.hpp"
#include "repositories/ReportsRepository.hpp"
#include "services/ReportClaims.hpp"
#include "services/ReportHandover.hpp"
#include "services/ReportRun.hpp"
#include "services/StateManagerProtocol.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>

namespace zqb {

// The sending runs: the stored reports go one per request on the network serial queue, user after user in
// sending order; a report leaves the store only after the gateway accepted it (`ReportHandover`), and a
// failure stops the run with everything after it kept for the next trigger. A run asked for while another
// is under way goes once that one has finished.
//
// Every state read and every write of the sending flags happen on the income queue; a run gets a snapshot
// of what it sends (the application key, the identifiers) taken there. Blocks queued elsewhere hold it
// weakly. Create it with `std::make_shared`.
class ReportSending : public std::enable_shared_from_this<ReportSending> {
public:
    ReportSending(std::shared_ptr<StateManagerProtocol> stateManager,
                  std::shared_ptr<ReportsRepository> reportsRepository,
                  std::shared_ptr<BackendProtocol> backend, std::shared_ptr<ReportHandover> handover,
                  std::shared_ptr<ReportClaims> claims, QueueManager& incomeQueue,
                  QueueManager& networkSerialQueue);

    // Called on the sending queue once for every stored report the gateway accepted. Set on the income
    // queue; a run takes the closure in force when it was queued.
    const std::function<void()>& onReportSendAction() const { return onReportSendAction_; }
    void setOnReportSendAction(std::function<void()> action) { onReportSendAction_ = std::move(action); }

    // Income queue: queues a run of the reports stored now, or asks for one once the run under way ends.
    void sendSavedReports();
    // Income queue: deletes the stored reports of these users; a run under way still sends them, and they
    // are deleted once it has passed them.
    void removeReportsOf(std::span<const int64_t> userIds);
    // Income queue: deletes the reports of removed users that wait for the run under way, which sends no
    // more (sending ends), or has ended.
    void removePassedReports();
    // Income queue: deletes every stored report; a run under way stops before its next one.
    void removeAll();
    // Any thread: how many times every stored report was removed so far. What was made to go before a
    // removal and has not gone yet stays on the device once this has moved on.
    uint64_t clearings() const { return clearings_.load(); }

    // Income queue only: a sending run is queued or under way; another run was asked for meanwhile.
    bool isSending() const { return isSending_; }
    bool resendWhenFinish() const { return resendWhenFinish_; }

private:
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

    std::function<void()> onReportSendAction_;
    const std::shared_ptr<StateManagerProtocol> stateManager_;
    const std::shared_ptr<ReportsRepository> reportsRepository_;
    const std::shared_ptr<BackendProtocol> backend_;
    const std::shared_ptr<ReportHandover> handover_;
    const std::shared_ptr<ReportClaims> claims_;
    QueueManager& incomeQueue_;
    QueueManager& networkSerialQueue_;
    bool isSending_ = false;
    bool resendWhenFinish_ = false;
    // Whether this launch has made a run: its first is queued behind the host's calls.
    bool madeARun_ = false;
    // The run queued or under way, while `isSending_`.
    std::shared_ptr<ReportRun> run_;
    // On the network serial queue: stored reports whose packages no longer read, each reported once.
    std::unordered_set<int64_t> unreadableReports_;
    // Counts the removals of every stored report (tracking switched off), on the income queue; a run under
    // way stops at the next one.
    std::atomic<uint64_t> clearings_{0};
};

}  // namespace zqb
