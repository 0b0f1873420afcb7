/*
 * Turns each user's stored events into stored reports. `packTurn` walks the users and shares one
 * report budget among them; `packEventsOf` reads a user's events a page at a time into
 * report-sized batches; `packReport` stores each batch as a report, then deletes the events it
 * carries, then claims the report and notes its event ids with the handover. `packages` splits one
 * report's texts into packages of the active configuration's count each, stamped with the device
 * and application facts.
 */
#include "services/ReportPacking.hpp"

#include "backend/Config.hpp"
#include "foundation/Logger.hpp"
#include "foundation/SdkConstraints.hpp"

#include <algorithm>
#include <utility>

namespace zqb {

ReportPacking::ReportPacking(std::shared_ptr<StateManagerProtocol> stateManager,
                             std::shared_ptr<EventRepository> eventRepository,
                             std::shared_ptr<ReportsRepository> reportsRepository,
                             std::shared_ptr<ReportHandover> handover, std::shared_ptr<ReportClaims> claims)
    : stateManager_(std::move(stateManager)),
      eventRepository_(std::move(eventRepository)),
      reportsRepository_(std::move(reportsRepository)),
      handover_(std::move(handover)),
      claims_(std::move(claims)) {}

std::vector<int64_t> ReportPacking::usersWithEvents(const std::vector<std::shared_ptr<User>>& users) {
    std::vector<int64_t> withEvents;
    for (const auto& user : users) {
        if (eventRepository_->countForUser(user->idKey) > 0) {
            withEvents.push_back(user->idKey);
        }
    }
    return withEvents;
}

bool ReportPacking::packTurn(const std::vector<std::shared_ptr<User>>& users,
                             const std::unordered_set<int64_t>& claimed,
                             const std::unordered_set<int64_t>& held) {
    // The budget counts stored reports across all users of the turn, not per user.
    std::size_t budget = kReportsPerTurn;
    bool more = false;
    for (const auto& user : users) {
        // With the budget spent, a later user is only counted: any one with stored events, claimed
        // or not, makes the turn report that more is left.
        if (budget == 0) {
            more = more || eventRepository_->countForUser(user->idKey) > 0;
        } else if (claimed.contains(user->idKey)) {
            // The call comes before `|| more` so a user is still packed when an earlier one
            // already left events behind.
            more = packEventsOf(*user, budget, held) || more;
        }
    }
    return more;
}

std::vector<Package> ReportPacking::packages(std::vector<std::string> texts) {
    const auto deviceData = stateManager_->getDeviceData();
    if (!deviceData) {
        Logger::writeLog(ZQBLogLevel::error, "Cannot obtain device information!");
        return {};
    }
    const auto application = stateManager_->getAppData();
    const bool editorMode = stateManager_->isEditorMode();
    const auto project = stateManager_->getActiveProject();
    // No active project, or a configured count below 1, gives 1. With a count of 100, 250 texts
    // make packages of 100, 100 and 50.
    const auto count = static_cast<std::size_t>(
        std::max<int64_t>(project ? stateManager_->getActiveConfiguration().countForRequest : 1, 1));

    Package facts;
    facts.language = deviceData->language;
    // In editor mode the application version fields keep the `Package` defaults.
    if (!editorMode) {
        facts.appVersion = application.applicationVersion;
        facts.appBuildVersion = application.applicationBuildVersion;
    }
    facts.sdkVersion = SdkConstraints::sdkVersion();
    facts.sdkCodeVersion = SdkConstraints::sdkCodeVersion;
    facts.bundle = application.applicationBundle;

    std::vector<Package> packages;
    for (std::size_t first = 0; first < texts.size(); first += count) {
        // For example first 200, 250 texts and count 100 give end 250, the last and shorter
        // package.
        const std::size_t end = first + std::min(count, texts.size() - first);
        Package package = facts;
        package.events.emplace();
        package.events->reserve(end - first);
        for (std::size_t index = first; index < end; ++index) {
            package.events->push_back(std::move(texts[index]));
        }
        packages.push_back(std::move(package));
    }
    return packages;
}

bool ReportPacking::packEventsOf(const User& user, std::size_t& budget,
                                 const std::unordered_set<int64_t>& held) {
    // Carried across this user's reports, so each report starts after the last event the previous
    // one read, held ones included.
    int64_t afterId = 0;
    bool exhausted = false;
    while (!exhausted) {
        if (budget == 0) {
            // Budget spent before a page came back short: events may still be stored for this
            // user.
            return true;
        }
        // One report's events, read a page at a time: what a backlog holds stays in the file until its turn.
        // Their ids are kept where the steps after the report's insert need nothing more (`packReport`).
        MappedVector<int64_t> packed;
        std::vector<std::string> texts;
        std::size_t bytes = 0;
        bool full = false;
        while (!exhausted && !full) {
            // The request shrinks as the report fills: at 4,900 texts it asks for min(256, 100) =
            // 100.
            const std::size_t wanted = std::min(kPageEvents, kReportEvents - texts.size());
            EventRepository::Page next;
            next.afterId = afterId;
            next.limit = wanted;
            next.userId = user.idKey;
            auto page = eventRepository_->page(next);
            if (!page) {
                // The file cannot show them now: they wait for the next attempt, none packed twice.
                return false;
            }
            // A page shorter than asked means nothing more is stored after `afterId` for this
            // user.
            exhausted = page->size() < wanted;
            std::size_t taken = 0;
            while (taken < page->size() && !full) {
                auto& event = (*page)[taken++];
                afterId = event.idKey;
                // A held event is passed over but `afterId` moves past it, so this call does not
                // read it again; it stays stored.
                if (held.contains(event.idKey)) {
                    continue;
                }
                packed.push_back(event.idKey);
                bytes += event.json.size();
                texts.push_back(std::move(event.json));
                // Checked after adding, so the last event may take the bytes past `kReportBytes`.
                full = texts.size() >= kReportEvents || bytes >= kReportBytes;
            }
            // The rest of a page goes in the next report.
            exhausted = exhausted && taken == page->size();
        }
        // No texts when every event read was held or none was read; the user is done for this
        // turn.
        if (texts.empty() || !packReport(user, std::move(packed), std::move(texts))) {
            return false;
        }
        --budget;
    }
    // Reached only once the user's events are exhausted: nothing was left for want of budget.
    return false;
}

bool ReportPacking::packReport(const User& user, MappedVector<int64_t> packed,
                               std::vector<std::string> texts) {
    // Empty only when the device facts could not be obtained, which `packages` logs.
    auto reportPackages = packages(std::move(texts));
    if (reportPackages.empty()) {
        return false;
    }
    auto report = std::make_shared<Report>(std::move(reportPackages));
    report->userId = user.idKey;
    reportsRepository_->insert(report);
    // The events leave their table only once the report that carries them has a row of its own.
    if (report->idKey < 0) {
        Logger::writeLog(ZQBLogLevel::error,
                         "The report for user [" + user.userId.value_or("") + "] could not be stored; its " +
                             std::to_string(packed.size()) + " events are kept for the next attempt");
        return false;
    }
    // Events that stay would be packed and sent again: the report goes instead, and they wait for the next
    // attempt.
    if (!eventRepository_->deletePacked(packed, user.idKey)) {
        // Removing the report again keeps each event in one place only, the events table.
        reportsRepository_->deleteItems({report});
        return false;
    }
    // Claimed in the writes that store it: no other process sees it unclaimed.
    claims_->claimPacked(report->idKey);
    handover_->notePacked(report->idKey, std::move(packed));
    return true;
}

}  // namespace zqb
