#pragma once

#include "foundation/MappedBlocks.hpp"
#include "model/Package.hpp"
#include "model/User.hpp"
#include "repositories/EventRepository.hpp"
#include "repositories/ReportsRepository.hpp"
#include "services/ReportClaims.hpp"
#include "services/ReportHandover.hpp"
#include "services/StateManagerProtocol.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace zqb {

// Moves each user's stored events into stored reports, on the income queue. A report closes once it holds
// `kReportEvents` events or `kReportBytes` bytes of their texts, whichever comes first; the events are read
// `kPageEvents` at a time. A backlog goes in several reports, each of them what one request carries, instead
// of one that would hold it all in memory. One turn packs `kReportsPerTurn` reports at most.
class ReportPacking {
public:
    static constexpr std::size_t kReportEvents = 5'000;
    static constexpr std::size_t kReportBytes = std::size_t{256} << 10;
    static constexpr std::size_t kPageEvents = 256;
    static constexpr std::size_t kReportsPerTurn = 4;

    ReportPacking(std::shared_ptr<StateManagerProtocol> stateManager,
                  std::shared_ptr<EventRepository> eventRepository,
                  std::shared_ptr<ReportsRepository> reportsRepository,
                  std::shared_ptr<ReportHandover> handover, std::shared_ptr<ReportClaims> claims);

    // The ids of these users who have stored events.
    std::vector<int64_t> usersWithEvents(const std::vector<std::shared_ptr<User>>& users);
    // One turn: packs the events of the `claimed` users among `users`, in their order, but for the events
    // `held`. Whether events were left for a later turn.
    bool packTurn(const std::vector<std::shared_ptr<User>>& users, const std::unordered_set<int64_t>& claimed,
                  const std::unordered_set<int64_t>& held);
    // Packages of the configuration's batch of these texts each, with the device's and application's facts;
    // none without device facts (an ERROR says so).
    std::vector<Package> packages(std::vector<std::string> texts);

private:
    // Packs the user's stored events into stored reports, until none is left, a step fails or `budget`
    // reports were stored (each counted off it). Whether events were left for want of budget.
    bool packEventsOf(const User& user, std::size_t& budget, const std::unordered_set<int64_t>& held);
    // Stores a report of these events (their ids and texts), and deletes them once it is stored, without an
    // allocation in between: want of memory there would leave them stored twice, to be sent twice. Whether
    // both were done.
    bool packReport(const User& user, MappedVector<int64_t> packed, std::vector<std::string> texts);

    const std::shared_ptr<StateManagerProtocol> stateManager_;
    const std::shared_ptr<EventRepository> eventRepository_;
    const std::shared_ptr<ReportsRepository> reportsRepository_;
    const std::shared_ptr<ReportHandover> handover_;
    const std::shared_ptr<ReportClaims> claims_;
};

}  // namespace zqb
