#include "services/ReportClaims.hpp"

#include "foundation/TextUtils.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace zqb {

namespace {

// Claims are the process's, not the service's: a library started again in the process goes on with the work
// its predecessor claimed (the handover orders the two), and a child forked from it is another owner.
const std::string& processLaunch() {
    static const std::string launch = text::uuidString();
    return launch;
}

// What an owner's name tells: "<process id>:<launch>:<boot>:<pid namespace>", the last two empty or absent
// where its process did not know them.
struct OwnerName {
    int64_t processId = 0;
    std::string_view boot;
    std::string_view pidNamespace;
};

OwnerName parsedOwner(std::string_view owner) {
    OwnerName name;
    std::string_view fields[4];
    std::size_t count = 0;
    while (count < 4) {
        const auto colon = owner.find(':');
        fields[count++] = owner.substr(0, colon);
        if (colon == std::string_view::npos) {
            break;
        }
        owner.remove_prefix(colon + 1);
    }
    const auto [end, error] =
        std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), name.processId);
    if (error != std::errc() || end != fields[0].data() + fields[0].size()) {
        name.processId = 0;
    }
    name.boot = fields[2];
    name.pidNamespace = fields[3];
    return name;
}

}  // namespace

struct ReportClaims::Renewal::State {
    std::mutex mutex;
    // An upload is under way, with the reports it keeps young.
    bool active = false;
    std::vector<int64_t> reports;
    // One timer serves every upload while they follow each other: made for each, it cost a run loop's round
    // trip per report sent. It stops when the run ends, or at a turn that finds no upload under way.
    std::shared_ptr<host::TimerHandle> timer;
};

ReportClaims::Renewal::Renewal(std::shared_ptr<State> state) : state_(std::move(state)) {}

ReportClaims::Renewal::~Renewal() {
    // Waits for a renewal being written: none is made once the upload has ended.
    std::lock_guard lock(state_->mutex);
    state_->active = false;
}

void ReportClaims::Renewal::schedule(const std::shared_ptr<ReportClaims>& claims,
                                     const std::shared_ptr<State>& state) {
    state->timer = claims->scheduler_->runAfter(
        kRenewMilliseconds,
        [weakClaims = std::weak_ptr<ReportClaims>(claims), weakState = std::weak_ptr<State>(state)] {
            const auto self = weakClaims.lock();
            const auto held = weakState.lock();
            if (!self || !held) {
                return;
            }
            std::lock_guard lock(held->mutex);
            if (!held->active) {
                held->timer.reset();
                return;
            }
            self->database_->claim("reports", held->reports, self->claimant());
            schedule(self, held);
        });
}

ReportClaims::ReportClaims(std::shared_ptr<DatabaseProtocol> database,
                           std::shared_ptr<const host::ClockProtocol> clock,
                           std::shared_ptr<host::ProcessPlaceProtocol> place,
                           std::shared_ptr<host::DelayedSchedulerProtocol> scheduler,
                           QueueManager& incomeQueue)
    : database_(std::move(database)),
      clock_(std::move(clock)),
      place_(std::move(place)),
      scheduler_(std::move(scheduler)),
      incomeQueue_(incomeQueue),
      owner_(std::to_string(place_->processId()) + ":" + processLaunch() + ":" + place_->bootId() + ":" +
             place_->pidNamespace()),
      bootId_(place_->bootId()),
      pidNamespace_(place_->pidNamespace()),
      renewal_(std::make_shared<Renewal::State>()) {}

ReportClaims::~ReportClaims() {
    if (quietRelease_) {
        quietRelease_->invalidate();
    }
    stopRenewing();
}

ReportClaims::Moment ReportClaims::now() const {
    return {host::millisecondsSince1970(*clock_), place_->millisecondsSinceBoot()};
}

DatabaseProtocol::Claimant ReportClaims::claimant() const {
    const Moment at = now();
    DatabaseProtocol::Claimant claimant;
    claimant.owner = owner_;
    claimant.now = at.wall;
    claimant.bootNow = at.boot;
    claimant.purgePeriod = kClaimMilliseconds;
    claimant.stands = [this, at](const DatabaseProtocol::HeldClaim& held) { return stands(held, at); };
    return claimant;
}

bool ReportClaims::stands(const DatabaseProtocol::HeldClaim& held, const Moment& at) const {
    const OwnerName name = parsedOwner(held.owner);
    if (!bootId_.empty() && name.boot == bootId_) {
        // Only a process of this namespace is seen, or known to be gone, by its id.
        if (!pidNamespace_.empty() && name.pidNamespace == pidNamespace_ &&
            place_->hasEnded(name.processId)) {
            return false;
        }
        if (held.bootClaimedAt && at.boot) {
            return ageOf({held.claimedAt, held.bootClaimedAt}, at) < kClaimMilliseconds;
        }
    }
    // Another boot's, or an owner's that did not say: the wall clock, which every process of the machine
    // reads. A claim from a little ahead stands; one further ahead than a claim lasts was made on a date set
    // forward since set back, and waiting for the date to catch up would hold the reports as long.
    const int64_t age = ageOf({held.claimedAt, std::nullopt}, at);
    return age < kClaimMilliseconds && age > -kClaimMilliseconds;
}

int64_t ReportClaims::ageOf(const Moment& since, const Moment& at) {
    const auto difference = [](int64_t later, int64_t earlier) {
        int64_t age = 0;
        return __builtin_sub_overflow(later, earlier, &age)
                   ? (later < earlier ? std::numeric_limits<int64_t>::min()
                                      : std::numeric_limits<int64_t>::max())
                   : age;
    };
    return since.boot && at.boot ? difference(*at.boot, *since.boot) : difference(at.wall, since.wall);
}

bool ReportClaims::stillHeld(const Moment& since, const Moment& at) {
    // Never on a clock set back.
    const int64_t age = ageOf(since, at);
    return age >= 0 && age < kClaimMilliseconds / 2;
}

std::unordered_set<int64_t> ReportClaims::claimPacking(const std::vector<int64_t>& users) {
    if (users.empty()) {
        return {};
    }
    const Moment at = now();
    lastPackingTurn_ = at;
    // Users another process packs are asked again once a quiet period has passed.
    const bool refusedLately = refusedAt_ && ageOf(*refusedAt_, at) < kPackingQuietMilliseconds;
    const bool holding =
        packingClaimedAt_ && stillHeld(*packingClaimedAt_, at) &&
        std::all_of(users.begin(), users.end(), [&](int64_t user) {
            return packingClaims_.contains(user) || (refusedLately && refused_.contains(user));
        });
    if (!holding) {
        // Packed in the writes under way, the users are claimed with them when those hold the file.
        auto packer = claimant();
        packer.withTheWrites = true;
        const auto claimed = database_->claim("packing", users, packer);
        std::unordered_set<int64_t> taken(claimed.ids.begin(), claimed.ids.end());
        if (!claimed.written) {
            // Nothing is held: each turn asks again, and packs what no other process holds.
            packingClaims_.clear();
            packingClaimedAt_.reset();
            return taken;
        }
        refused_.clear();
        for (const int64_t user : users) {
            if (!taken.contains(user)) {
                refused_.insert(user);
            }
        }
        refusedAt_ = at;
        packingClaims_ = std::move(taken);
        packingClaimedAt_ = at;
    }
    if (!packingClaims_.empty()) {
        scheduleQuietRelease();
    }
    return packingClaims_;
}

void ReportClaims::scheduleQuietRelease() {
    if (quietRelease_) {
        return;
    }
    try {
        quietRelease_ =
            scheduler_->runAfter(kPackingQuietMilliseconds, [weak = weak_from_this(), &queue = incomeQueue_] {
                postWeakly(queue, weak, &ReportClaims::releaseQuietPacking);
            });
    } catch (...) {
        // Let go at once rather than hold them until sending ends.
        releasePacking();
    }
}

void ReportClaims::releaseQuietPacking() {
    quietRelease_.reset();
    if (packingClaims_.empty()) {
        return;
    }
    if (ageOf(lastPackingTurn_, now()) >= kPackingQuietMilliseconds) {
        releasePacking();
    } else {
        scheduleQuietRelease();
    }
}

void ReportClaims::releasePacking() {
    if (quietRelease_) {
        quietRelease_->invalidate();
        quietRelease_.reset();
    }
    if (packingClaims_.empty()) {
        return;
    }
    packingClaims_.clear();
    packingClaimedAt_.reset();
    database_->dropClaimsOf("packing", owner_);
}

void ReportClaims::claimPacked(int64_t report) {
    const Moment at = now();
    const int64_t ids[] = {report};
    if (!database_->claimWithWrites("reports", ids, claimant())) {
        return;
    }
    std::lock_guard lock(packedMutex_);
    // Those too old to go on with are claimed again by the run that sends them.
    while (!packedOrder_.empty()) {
        const auto found = packedReports_.find(packedOrder_.front());
        if (found != packedReports_.end() && stillHeld(found->second, at)) {
            break;
        }
        if (found != packedReports_.end()) {
            packedReports_.erase(found);
        }
        packedOrder_.pop_front();
    }
    packedReports_[report] = at;
    packedOrder_.push_back(report);
}

void ReportClaims::release(std::span<const int64_t> reports) {
    {
        std::lock_guard lock(packedMutex_);
        for (const int64_t report : reports) {
            packedReports_.erase(report);
        }
    }
    database_->dropClaims("reports", reports);
}

ReportClaims::ToSend ReportClaims::claimToSend(RunClaims& claims, int64_t report,
                                               std::span<const int64_t> following) {
    const Moment at = now();
    {
        std::lock_guard lock(packedMutex_);
        if (const auto packed = packedReports_.find(report);
            packed != packedReports_.end() && stillHeld(packed->second, at)) {
            return ToSend::claimed;
        }
    }
    if (claims.held.contains(report) && stillHeld(claims.since, at)) {
        return ToSend::claimed;
    }
    std::vector<int64_t> ids{report};
    ids.insert(ids.end(), following.begin(), following.end());
    const auto claimed = database_->claim("reports", ids, claimant());
    claims.held = {claimed.ids.begin(), claimed.ids.end()};
    claims.since = at;
    if (claims.held.contains(report)) {
        return ToSend::claimed;
    }
    if (std::find(claimed.gone.begin(), claimed.gone.end(), report) != claimed.gone.end()) {
        return ToSend::gone;
    }
    // Another process sends it, or the file is locked by one.
    return ToSend::heldElsewhere;
}

void ReportClaims::stopRenewing() {
    std::lock_guard lock(renewal_->mutex);
    renewal_->active = false;
    if (renewal_->timer) {
        renewal_->timer->invalidate();
        renewal_->timer.reset();
    }
}

std::unique_ptr<ReportClaims::Renewal> ReportClaims::renewDuring(int64_t report, const RunClaims& claims) {
    std::lock_guard lock(renewal_->mutex);
    renewal_->reports.assign(claims.held.begin(), claims.held.end());
    if (!claims.held.contains(report)) {
        renewal_->reports.push_back(report);
    }
    renewal_->active = true;
    // A timer still running from an upload before renews this one within a period of its start too.
    if (!renewal_->timer) {
        Renewal::schedule(shared_from_this(), renewal_);
    }
    return std::make_unique<Renewal>(renewal_);
}

}  // namespace zqb
