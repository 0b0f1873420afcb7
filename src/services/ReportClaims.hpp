#pragma once

#include "database/DatabaseProtocol.hpp"
#include "foundation/QueueManager.hpp"
#include "host/Clock.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace zqb {

// The claims between processes that share a data folder: one at a time packs a user's events, and one
// sends a report. A claim is a row of the file's table "claims" (`DatabaseProtocol::claim`) that names this
// process; another process leaves the work it names to it until the claim is stale, or its process is known
// to have ended.
//
// The packing claims belong to the income queue; the claims of a sending run to the queue that sends it.
// Create it with `std::make_shared`: a release queued on the income queue holds it weakly.
class ReportClaims : public std::enable_shared_from_this<ReportClaims> {
public:
    // A claim this old is given up: its process died, or hung longer than a request may last.
    static constexpr int64_t kClaimMilliseconds = 120'000;

    ReportClaims(std::shared_ptr<DatabaseProtocol> database, std::shared_ptr<const host::ClockProtocol> clock,
                 QueueManager& incomeQueue);

    // Income queue: the users among these whose events this process may pack now; those another process
    // packs are left to it. The claims of the last turn are still held while turns follow each other (a
    // flood's stacks): they are written again only for a user they lack, or once they are half as old as a
    // claim may be.
    std::unordered_set<int64_t> claimPacking(const std::vector<int64_t>& users);
    // Income queue: lets go of the packing claims once the turns queued behind this one have run, after
    // this turn's packings in the file: another process may pack what it records meanwhile, and reads it
    // only once these packings are in the file.
    void releasePackingLater();
    // Lets go of the packing claims now (sending ends).
    void releasePacking();

    // The reports of one sending run this process holds the claim of, and since when.
    struct RunClaims {
        std::unordered_set<int64_t> held;
        int64_t since = 0;
    };
    // On the sending queue: whether this process may send `report` now. Those the run read ahead
    // (`following`) are claimed with it, in one write, and not again while their claims are young enough to
    // outlast the uploads before theirs.
    bool claimToSend(RunClaims& claims, int64_t report, std::span<const int64_t> following);

private:
    // The rows of `table` among these that this process holds the claim of now, or nothing when the file
    // takes no claims at all (as when it is alone on a full disk) and the work goes on unclaimed.
    std::optional<std::vector<int64_t>> claimRows(const char* table, std::span<const int64_t> rowIds);
    // Whether a claim this process made at `claimedAt` is young enough to go on with, without writing it
    // again.
    static bool stillHeld(int64_t claimedAt, int64_t now);
    void releasePackingClaims(uint64_t turn);

    const std::shared_ptr<DatabaseProtocol> database_;
    const std::shared_ptr<const host::ClockProtocol> clock_;
    QueueManager& incomeQueue_;
    // Income queue: the users whose packing this process holds the claim of, made then, and the last turn
    // that used them, whose release is queued behind the operations queued meanwhile.
    std::unordered_set<int64_t> packingClaims_;
    int64_t packingClaimedAt_ = 0;
    uint64_t packingTurn_ = 0;
};

}  // namespace zqb
