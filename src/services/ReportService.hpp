#pragma once

#include "backend/Backend.hpp"
#include "foundation/QueueManager.hpp"
#include "host/Environment.hpp"
#include "model/Storable.hpp"
#include "model/User.hpp"
#include "repositories/EventRepository.hpp"
#include "repositories/ReportsRepository.hpp"
#include "services/ReportClaims.hpp"
#include "services/ReportHandover.hpp"
#include "services/ReportPacking.hpp"
#include "services/ReportSending.hpp"
#include "services/ReportServiceProtocol.hpp"
#include "services/StateManagerProtocol.hpp"
#include "services/UploadHandover.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace zqb {

// Moves each user's buffered events into stored reports and sends those, one report per request, on the
// network serial queue; a report leaves the store only after the gateway accepted it, and a failure stops
// the run with everything after it kept for the next trigger. Single events go out at once as flash
// reports on the network flash queue.
//
// The face the logic calls: the packing (`ReportPacking`), the sending runs (`ReportSending`), the claims
// between processes on one folder (`ReportClaims`) and what becomes of the accepted reports
// (`ReportHandover`) are its collaborators. Every call is made on the income queue. Create it with
// `std::make_shared`, or `assemble`.
//
// What makes it send, all on the income queue (every call but the flash ones goes through
// `sendBufferedEvents`, and the batch size and the timer periods are those of the state manager's active
// configuration):
// - a full stack: the events service counts the configuration's "countForRequest" stored events;
// - the request timer's tick ("timeForRequest") and a cleared user card, each after the card's changes;
// - the start sequence (in a later turn, behind the host's calls queued meanwhile), a new session, the end
//   of an activity, a switch or replacement of the user, a change of level (set or level up), and tracking
//   switched on or off;
// - the events that go out at once: a finished progression, the referrer, a real-currency or subscription
//   payment, the subscription products and the restored subscription history;
// - the host's own request (the public `sendBufferedEvents`, which the messaging logic uses too);
// - a run asked for while another was under way: the saved reports go once that one has finished.
// Flash reports: the alive timer's ping ("aliveTimeout") and the tracking-off status of a start-up.
class ReportService final : public ReportServiceProtocol, public std::enable_shared_from_this<ReportService> {
public:
    struct Parts {
        std::shared_ptr<ReportPacking> packing;
        std::shared_ptr<ReportSending> sending;
        std::shared_ptr<ReportClaims> claims;
        std::shared_ptr<ReportHandover> handover;
    };

    ReportService(std::shared_ptr<StateManagerProtocol> stateManager,
                  std::shared_ptr<BackendProtocol> backend, Parts parts, QueueManager& incomeQueue,
                  QueueManager& networkFlashQueue);

    // A service and its collaborators, on these repositories, the database of the reports' repository, the
    // process's handover, and the environment's clock, process place and delayed scheduler.
    static std::shared_ptr<ReportService> assemble(
        std::shared_ptr<StateManagerProtocol> stateManager, std::shared_ptr<EventRepository> eventRepository,
        std::shared_ptr<ReportsRepository> reportsRepository, std::shared_ptr<BackendProtocol> backend,
        std::shared_ptr<UploadHandover> uploads, const host::Environment& environment,
        QueueManager& incomeQueue, QueueManager& networkSerialQueue, QueueManager& networkFlashQueue);

    const std::function<void()>& onReportSendAction() const override {
        return sending_->onReportSendAction();
    }
    void setOnReportSendAction(std::function<void()> action) override {
        sending_->setOnReportSendAction(std::move(action));
    }

    void sendFlashEvent(const Storable& event) override;
    void sendBufferedEvents() override;
    void sendBufferedEventsLater() override;
    void removeInactiveUserData(const std::vector<std::shared_ptr<User>>& users) override;
    void removeAllReports() override;
    void finishSending() override;

    // Makes this service the one that deletes the reports a destroyed library's upload had accepted once
    // this library took its file over (`ReportHandover::claimHandedOver`). Called once the service is made.
    void claimHandedOver() { handover_->claimHandedOver(); }

    // Income queue only: a sending run is queued or under way; another run was asked for meanwhile.
    bool isSending() const { return sending_->isSending(); }
    bool resendWhenFinish() const { return sending_->resendWhenFinish(); }

private:
    const std::shared_ptr<StateManagerProtocol> stateManager_;
    const std::shared_ptr<BackendProtocol> backend_;
    const std::shared_ptr<ReportPacking> packing_;
    const std::shared_ptr<ReportSending> sending_;
    const std::shared_ptr<ReportClaims> claims_;
    const std::shared_ptr<ReportHandover> handover_;
    QueueManager& incomeQueue_;
    QueueManager& networkFlashQueue_;
    // Queues a packing turn, unless one is queued already.
    void postPackingTurn();

    // A packing turn is queued.
    bool packingPosted_ = false;
};

}  // namespace zqb
