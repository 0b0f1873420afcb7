#include "services/ReportClaims.hpp"

#include "foundation/TextUtils.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace zqb {

namespace {

// Claims are the process's, not the service's: a library started again in the process goes on with the work
// its predecessor claimed (the handover orders the two), and a child forked from it is another owner.
std::string processOwner() {
    static const std::string launch = text::uuidString();
    return std::to_string(::getpid()) + ":" + launch;
}

}  // namespace

ReportClaims::ReportClaims(std::shared_ptr<DatabaseProtocol> database,
                           std::shared_ptr<const host::ClockProtocol> clock, QueueManager& incomeQueue)
    : database_(std::move(database)), clock_(std::move(clock)), incomeQueue_(incomeQueue) {}

std::unordered_set<int64_t> ReportClaims::claimPacking(const std::vector<int64_t>& users) {
    const int64_t now = host::millisecondsSince1970(*clock_);
    const bool holding =
        !packingClaims_.empty() && stillHeld(packingClaimedAt_, now) &&
        std::all_of(users.begin(), users.end(), [&](int64_t user) { return packingClaims_.contains(user); });
    if (holding) {
        return packingClaims_;
    }
    packingClaimedAt_ = now;
    if (users.empty()) {
        packingClaims_.clear();
        return {};
    }
    const auto held = claimRows("packing", users);
    const auto& taken = held ? *held : users;
    std::unordered_set<int64_t> claimed(taken.begin(), taken.end());
    packingClaims_ = held ? claimed : std::unordered_set<int64_t>();
    return claimed;
}

void ReportClaims::releasePackingLater() {
    if (packingClaims_.empty()) {
        return;
    }
    try {
        postWeakly(incomeQueue_, weak_from_this(), &ReportClaims::releasePackingClaims, ++packingTurn_);
    } catch (...) {
        releasePackingClaims(packingTurn_);
    }
}

void ReportClaims::releasePacking() {
    releasePackingClaims(packingTurn_);
}

void ReportClaims::releasePackingClaims(uint64_t turn) {
    if (turn != packingTurn_ || packingClaims_.empty()) {
        return;
    }
    packingClaims_.clear();
    database_->deleteRows("claims", "tableName = ? AND owner = ?",
                          {SQLiteValue(std::string("packing")), SQLiteValue(processOwner())});
}

bool ReportClaims::claimToSend(RunClaims& claims, int64_t report, std::span<const int64_t> following) {
    const int64_t now = host::millisecondsSince1970(*clock_);
    if (claims.held.contains(report) && stillHeld(claims.since, now)) {
        return true;
    }
    std::vector<int64_t> ids{report};
    ids.insert(ids.end(), following.begin(), following.end());
    const auto held = claimRows("reports", ids);
    claims.held.clear();
    if (!held) {
        return true;
    }
    claims.held.insert(held->begin(), held->end());
    claims.since = now;
    // Another process sends it, or the file is locked by one.
    return claims.held.contains(report);
}

bool ReportClaims::stillHeld(int64_t claimedAt, int64_t now) {
    // Half the time a claim is given up after, and never on a clock set back.
    return now >= claimedAt && now - claimedAt < kClaimMilliseconds / 2;
}

std::optional<std::vector<int64_t>> ReportClaims::claimRows(const char* table,
                                                            std::span<const int64_t> rowIds) {
    const int64_t now = host::millisecondsSince1970(*clock_);
    return database_->claim(table, rowIds, processOwner(), now, now - kClaimMilliseconds);
}

}  // namespace zqb
