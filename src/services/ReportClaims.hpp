#pragma once

#include "database/DatabaseProtocol.hpp"
#include "foundation/QueueManager.hpp"
#include "host/Clock.hpp"
#include "host/ProcessPlace.hpp"
#include "host/RunLoop.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zqb {

// The claims between processes that share a data folder: one at a time packs a user's events, and one sends
// a report. A claim is a row of the file's table "claims" (`DatabaseProtocol::claim`) that names this process
// as "<process id>:<launch>:<boot>:<pid namespace>"; another owner's claim stands until it is stale, or its
// process is known to have ended.
//
// - An owner is known to have ended only where that can be known: it names this process's boot and pid
//   namespace, and no process of that id runs. A claim of another boot or namespace, or of an owner that
//   names neither (an earlier library's "<process id>:<launch>"), stands until it is stale.
// - A claim is stale `kClaimMilliseconds` after it was made, on the boot clock when it names this boot
//   (setting the date does not move it), on the wall clock otherwise. It is made again while its work
//   lasts: an upload renews its report's claim every `kRenewMilliseconds`.
// - A report this process packs is claimed in the writes that store it; one stored by another launch is
//   claimed, with those the run read ahead, in a write of its own before it is sent; its claim goes with its
//   row once the gateway accepted it.
// - The packing claims of the users packed in a turn are written once and held while turns keep coming; they
//   are let go once no turn came for `kPackingQuietMilliseconds`, or when sending ends.
// - When the file takes no claim (a full disk), the work goes on with the rows no standing claim of
//   another holds.
//
// The packing claims belong to the income queue; the claims of a sending run to the queue that sends it.
// Create it with `std::make_shared`: what is queued or scheduled holds it weakly.
class ReportClaims : public std::enable_shared_from_this<ReportClaims> {
public:
    // A claim this old is given up: its process died, or hung longer than a request may last.
    static constexpr int64_t kClaimMilliseconds = 120'000;
    static constexpr int64_t kRenewMilliseconds = kClaimMilliseconds / 4;
    static constexpr int64_t kPackingQuietMilliseconds = 1'000;

    ReportClaims(std::shared_ptr<DatabaseProtocol> database, std::shared_ptr<const host::ClockProtocol> clock,
                 std::shared_ptr<host::ProcessPlaceProtocol> place,
                 std::shared_ptr<host::DelayedSchedulerProtocol> scheduler, QueueManager& incomeQueue);
    ~ReportClaims();
    ReportClaims(const ReportClaims&) = delete;
    ReportClaims& operator=(const ReportClaims&) = delete;

    // Income queue: the users among these whose events this process may pack now; those another process
    // packs are left to it.
    std::unordered_set<int64_t> claimPacking(const std::vector<int64_t>& users);
    // Lets go of the packing claims now (sending ends).
    void releasePacking();

    // Income queue: claims a report this process has just stored, with the writes that store it.
    void claimPacked(int64_t report);
    // Gives up the claims of reports whose work is done (accepted and deleted), with the writes under way.
    void release(std::span<const int64_t> reports);

    // A moment on the wall clock, and on the boot clock where it can be read.
    struct Moment {
        int64_t wall = 0;
        std::optional<int64_t> boot;
    };
    // The reports of one sending run this process holds the claim of, and since when.
    struct RunClaims {
        std::unordered_set<int64_t> held;
        Moment since;
    };
    // Whether this process may send a report now; or whether the file no longer holds it (sent and deleted
    // since it was read, by another process or a library of this one destroyed since): it is done.
    enum class ToSend { claimed, gone, heldElsewhere };
    // On the sending queue: whether this process may send `report` now. Those the run read ahead
    // (`following`) are claimed with it, in one write, and not again while their claims are young enough to
    // outlast the uploads before theirs.
    ToSend claimToSend(RunClaims& claims, int64_t report, std::span<const int64_t> following);

    // Keeps the claims of `report` and of those in `claims` young while it lives (an upload): made again
    // every `kRenewMilliseconds` on the scheduler's thread.
    class Renewal {
    public:
        struct State;
        explicit Renewal(std::shared_ptr<State> state);
        ~Renewal();
        Renewal(const Renewal&) = delete;
        Renewal& operator=(const Renewal&) = delete;

    private:
        friend class ReportClaims;
        static void schedule(const std::shared_ptr<ReportClaims>& claims,
                             const std::shared_ptr<State>& state);
        std::shared_ptr<State> state_;
    };
    std::unique_ptr<Renewal> renewDuring(int64_t report, const RunClaims& claims);
    // A sending run has ended: no upload is kept young until the next.
    void stopRenewing();

private:
    Moment now() const;
    DatabaseProtocol::Claimant claimant() const;
    // Whether another owner's claim stands, at `at`.
    bool stands(const DatabaseProtocol::HeldClaim& held, const Moment& at) const;
    // Whether a claim this process made at `since` is young enough to go on with, without writing it again:
    // half the time a claim is given up after.
    static bool stillHeld(const Moment& since, const Moment& at);
    static int64_t ageOf(const Moment& since, const Moment& at);
    // On the income queue, once no packing turn came for a while.
    void releaseQuietPacking();
    void scheduleQuietRelease();

    const std::shared_ptr<DatabaseProtocol> database_;
    const std::shared_ptr<const host::ClockProtocol> clock_;
    const std::shared_ptr<host::ProcessPlaceProtocol> place_;
    const std::shared_ptr<host::DelayedSchedulerProtocol> scheduler_;
    QueueManager& incomeQueue_;
    // This process's name in its claims, and where it runs: read once, as none changes while it runs (a
    // child forked from it starts a library of its own).
    const std::string owner_;
    const std::string bootId_;
    const std::string pidNamespace_;
    // Income queue: the users whose packing this process holds the claim of, made then (nothing when the
    // file took no claim), and when the last turn packed.
    std::unordered_set<int64_t> packingClaims_;
    std::optional<Moment> packingClaimedAt_;
    Moment lastPackingTurn_;
    // Income queue: the users another process held the packing of at the last claim, and when.
    std::unordered_set<int64_t> refused_;
    std::optional<Moment> refusedAt_;
    // A release of quiet packing claims is scheduled.
    std::shared_ptr<host::TimerHandle> quietRelease_;
    // The sending queue's uploads, kept young.
    const std::shared_ptr<Renewal::State> renewal_;
    // The reports this process claimed as it stored them, and when, while those claims are young enough to
    // go on with (in the order they were made): the sending queue reads them.
    mutable std::mutex packedMutex_;
    std::unordered_map<int64_t, Moment> packedReports_;
    std::deque<int64_t> packedOrder_;
};

}  // namespace zqb
