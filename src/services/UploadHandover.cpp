/*
 * Tracks, under one mutex, the runs of destroyed libraries and the file each keeps open.
 * `runUnderWay` counts runs into the current gathering parking, and `closeWhenRunsEnd` hands that
 * parking the database, or closes it at once when no run is live. Whichever comes first, the last
 * `Run`'s destruction or `takeOver`, marks the parking closed and closes the file outside the
 * lock. Accepted uuids and delivered events pile up for the claimant, whose closure is only called
 * outside the lock.
 */
#include "services/UploadHandover.hpp"

#include <algorithm>
#include <utility>

namespace zqb {

UploadHandover::Run::Run(std::shared_ptr<UploadHandover> handover, std::shared_ptr<Parking> parking)
    : handover_(std::move(handover)), parking_(std::move(parking)) {}

// The destructor is the only place a run's count drops, so the last run to end may close the
// parked file.
UploadHandover::Run::~Run() {
    handover_->runEnded(parking_);
}

// Returning early on an empty span keeps a parking that held nothing out of `holding_`.
void UploadHandover::Run::hold(std::span<const int64_t> events) {
    if (events.empty()) {
        return;
    }
    std::lock_guard lock(handover_->mutex_);
    parking_->held.insert(parking_->held.end(), events.begin(), events.end());
    // The parking is added once however many times events are held, so the single erase in
    // `runEnded` removes it.
    if (std::find(handover_->holding_.begin(), handover_->holding_.end(), parking_) ==
        handover_->holding_.end()) {
        handover_->holding_.push_back(parking_);
    }
}

std::unordered_set<int64_t> UploadHandover::heldEvents() {
    std::lock_guard lock(mutex_);
    std::unordered_set<int64_t> held;
    for (const auto& parking : holding_) {
        held.insert(parking->held.begin(), parking->held.end());
    }
    return held;
}

std::unique_ptr<UploadHandover::Run> UploadHandover::runUnderWay(
    const std::shared_ptr<UploadHandover>& handover) {
    std::shared_ptr<Parking> parking;
    {
        std::lock_guard lock(handover->mutex_);
        // Every run registered before the next destroy shares this parking. With two runs and then
        // a destroy, `runs` is 2, and the file closes only when the second `Run` is destroyed.
        if (!handover->gathering_) {
            handover->gathering_ = std::make_shared<Parking>();
        }
        parking = handover->gathering_;
        ++parking->runs;
    }
    return std::make_unique<Run>(handover, std::move(parking));
}

void UploadHandover::closeWhenRunsEnd(std::shared_ptr<DatabaseProtocol> database) {
    if (!database) {
        return;
    }
    // The commit comes before either branch, so the rows are in the file even when a later
    // `takeOver` closes it.
    database->commitWrites();
    {
        std::lock_guard lock(mutex_);
        // Resetting `gathering_` makes runs registered after this destroy start a new parking.
        const std::shared_ptr<Parking> parking = std::exchange(gathering_, nullptr);
        // A null parking (no run registered) or a count of 0 (every run already ended) closes the
        // file right away.
        if (parking && parking->runs > 0 && !parking->closed) {
            parking->database = std::move(database);
            parked_.push_back(parking);
            return;
        }
    }
    database->closeForGood();
}

void UploadHandover::takeOver() {
    std::vector<std::shared_ptr<DatabaseProtocol>> closing;
    {
        std::lock_guard lock(mutex_);
        for (const auto& parking : parked_) {
            // Setting `closed` makes `whileOpen` return false and stops `runEnded` from closing
            // the file a second time.
            parking->closed = true;
            closing.push_back(std::move(parking->database));
        }
        parked_.clear();
    }
    // Outside the lock: a run's deletion may be waiting for it.
    for (const auto& database : closing) {
        database->closeForGood();
    }
}

void UploadHandover::runEnded(const std::shared_ptr<Parking>& parking) {
    std::shared_ptr<DatabaseProtocol> closing;
    {
        std::lock_guard lock(mutex_);
        // Only the last run to end goes further; earlier ones just decrement.
        if (--parking->runs > 0) {
            return;
        }
        // What the runs held is delivered (handed over) or to be sent again now.
        std::erase(holding_, parking);
        // With no database, the destroy has not parked the file yet and closes it itself, since it
        // sees a count of 0; with `closed` set, `takeOver` already closed it.
        if (!parking->database || parking->closed) {
            return;
        }
        parking->closed = true;
        closing = std::move(parking->database);
        std::erase(parked_, parking);
    }
    closing->closeForGood();
}

void UploadHandover::addAccepted(const std::vector<std::string>& uuids,
                                 std::span<const int64_t> deliveredEvents) {
    std::function<void()> claim;
    {
        std::lock_guard lock(mutex_);
        accepted_.insert(uuids.begin(), uuids.end());
        deliveredEvents_.insert(deliveredEvents_.end(), deliveredEvents.begin(), deliveredEvents.end());
        // The closure is copied under the lock so it can run outside the lock while `setClaimant`
        // or `dropClaimant` replace `claim_`.
        claim = claim_;
    }
    if (claim) {
        claim();
    }
}

std::vector<int64_t> UploadHandover::takeDeliveredEvents() {
    std::lock_guard lock(mutex_);
    // Taking the list leaves it empty, so each event goes to one taker.
    return std::exchange(deliveredEvents_, {});
}

void UploadHandover::keepDeliveredEvents(std::span<const int64_t> events) {
    std::lock_guard lock(mutex_);
    deliveredEvents_.insert(deliveredEvents_.end(), events.begin(), events.end());
}

std::vector<std::string> UploadHandover::acceptedReports() {
    std::lock_guard lock(mutex_);
    return {accepted_.begin(), accepted_.end()};
}

void UploadHandover::setClaimant(const void* owner, std::function<void()> claim) {
    std::function<void()> now;
    {
        std::lock_guard lock(mutex_);
        claimant_ = owner;
        claim_ = std::move(claim);
        // A claimant set after reports were added runs its claim once now, instead of waiting for
        // the next `addAccepted`.
        if (!accepted_.empty() || !deliveredEvents_.empty()) {
            now = claim_;
        }
    }
    if (now) {
        now();
    }
}

void UploadHandover::dropClaimant(const void* owner) {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    // A call with an owner that no longer matches leaves the current claimant in place.
    if (claimant_ == owner) {
        claimant_ = nullptr;
        // Released after the lock: it may hold the last reference to what it posts to.
        dropped = std::move(claim_);
        claim_ = nullptr;
    }
}

bool UploadHandover::claimAccepted(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    // Because the uuid is erased, a second call for the same uuid returns false.
    return accepted_.erase(uuid) > 0;
}

}  // namespace zqb
