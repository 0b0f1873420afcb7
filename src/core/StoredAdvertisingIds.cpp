#include "core/StoredAdvertisingIds.hpp"

#include "database/DatabaseProtocol.hpp"
#include "foundation/JsonParse.hpp"
#include "foundation/TextUtils.hpp"
#include "model/EventObject.hpp"
#include "repositories/EventRepository.hpp"
#include "repositories/IdentifiersRepository.hpp"
#include "repositories/ReportsRepository.hpp"
#include "repositories/ToolsRepository.hpp"
#include "repositories/UserRepository.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace zqb {
namespace {

constexpr std::string_view kDeviceIdentifier = "deviceIdentifier";
constexpr std::string_view kPreviousDeviceIdentifier = "previousDeviceIdentifier";
constexpr std::string_view kDeviceEventCode = "di";
constexpr std::string_view kAdvertisingKey = "\"idfa\"";

std::string marksKey(int64_t projectId) {
    return "advertisingIds." + std::to_string(projectId);
}

// The device event in `text` without its advertising identifier; nothing when it has none (or does not
// read, which no text the library stored does).
std::optional<std::string> withoutAdvertisingId(const std::string& text) {
    if (text.find(kAdvertisingKey) == std::string::npos) {
        return std::nullopt;
    }
    auto parsed = JsonParse::plain<nlohmann::ordered_json>(text, JsonParse::Invalid::discard);
    auto& json = *parsed;
    // The code compared as text: comparing the JSON value with a C string makes a JSON text of it, in a call
    // that may not throw.
    if (!json.is_object() || !json.contains("code") || !json["code"].is_string() ||
        json["code"].get_ref<const std::string&>() != kDeviceEventCode || !json.contains("idfa")) {
        return std::nullopt;
    }
    json.erase("idfa");
    // Sent without an advertising identifier, as the device events made once it is not allowed.
    json["isLimitAdTrackingEnabled"] = true;
    try {
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

StoredAdvertisingIds::StoredAdvertisingIds(std::shared_ptr<IdentifiersRepository> identifiersRepository,
                                           std::shared_ptr<ToolsRepository> toolsRepository,
                                           std::shared_ptr<UserRepository> userRepository,
                                           std::shared_ptr<EventRepository> eventRepository,
                                           std::shared_ptr<ReportsRepository> reportsRepository,
                                           std::shared_ptr<DatabaseProtocol> database)
    : identifiersRepository_(std::move(identifiersRepository)),
      toolsRepository_(std::move(toolsRepository)),
      userRepository_(std::move(userRepository)),
      eventRepository_(std::move(eventRepository)),
      reportsRepository_(std::move(reportsRepository)),
      database_(std::move(database)) {}

StoredAdvertisingIds::Marks StoredAdvertisingIds::marksOf(int64_t projectId) {
    Marks marks;
    const auto rows = toolsRepository_->list();
    if (rows.empty()) {
        return marks;
    }
    const auto value = rows.front()->getMetadataByKey(marksKey(projectId));
    const auto text = value ? value->toString() : std::nullopt;
    const std::string_view list = text ? std::string_view(*text) : std::string_view();
    marks.deviceIdentifier = text::listHolds(list, kDeviceIdentifier);
    marks.previousDeviceIdentifier = text::listHolds(list, kPreviousDeviceIdentifier);
    return marks;
}

void StoredAdvertisingIds::mark(int64_t projectId, const Marks& marks) {
    if (marksOf(projectId) == marks) {
        return;
    }
    const std::string text = text::listOf({marks.deviceIdentifier ? kDeviceIdentifier : "",
                                           marks.previousDeviceIdentifier ? kPreviousDeviceIdentifier : ""});
    const auto rows = toolsRepository_->list();
    if (rows.empty()) {
        auto tools = std::make_shared<SdkTools>();
        tools->setMetadataByKey(marksKey(projectId), PeopleValueType(text));
        toolsRepository_->insert(tools);
        return;
    }
    const auto& tools = rows.front();
    if (text.empty()) {
        tools->removeMetadataByKey(marksKey(projectId));
    } else {
        tools->setMetadataByKey(marksKey(projectId), PeopleValueType(text));
    }
    toolsRepository_->update(tools);
}

void StoredAdvertisingIds::removeWithdrawn(const std::string& deviceId) {
    // The bodies first: they are found without the marks, which go last, so that an end of the process on
    // the way leaves the marks to find what is left at the next start.
    bool removed = stripStoredEvents();
    removed = stripStoredReports() || removed;
    for (const auto& row : identifiersRepository_->list()) {
        const Marks marks = marksOf(row->projectId);
        if (marks == Marks{}) {
            continue;
        }
        // The device id in use now is none, whatever a mark left by an interrupted change says.
        const bool deviceIdWithdrawn = marks.deviceIdentifier && row->deviceIdentifier != deviceId;
        const bool previousWithdrawn = marks.previousDeviceIdentifier && row->previousDeviceIdentifier &&
                                       row->previousDeviceIdentifier != deviceId;
        if (!deviceIdWithdrawn && !previousWithdrawn) {
            mark(row->projectId, {});
            continue;
        }
        std::vector<std::string> withdrawn;
        if (deviceIdWithdrawn) {
            withdrawn.push_back(row->deviceIdentifier);
        }
        if (previousWithdrawn) {
            withdrawn.push_back(*row->previousDeviceIdentifier);
        }
        removeFromUsers(row->projectId, withdrawn, deviceId);
        if (deviceIdWithdrawn) {
            // A change of the device id, with no previous id.
            row->deviceIdentifier = deviceId;
            row->vorantelId.reset();
            row->crossPlatformVorantelId.reset();
            row->vorantelIdTimestamp.reset();
        }
        row->previousDeviceIdentifier.reset();
        if (identifiersRepository_->update(row)) {
            mark(row->projectId, {});
            removed = true;
        }
    }
    if (removed) {
        database_->eraseDeletedContent();
    }
}

void StoredAdvertisingIds::removeFromUsers(int64_t projectId, const std::vector<std::string>& withdrawn,
                                           const std::string& deviceId) {
    const auto isWithdrawn = [&](const std::optional<std::string>& id) {
        return id && std::find(withdrawn.begin(), withdrawn.end(), *id) != withdrawn.end();
    };
    const auto users = userRepository_->list();
    const bool deviceIdTaken = std::any_of(users.begin(), users.end(), [&](const auto& user) {
        return user->projectId == projectId && user->userId == deviceId;
    });
    for (const auto& user : users) {
        if (user->projectId != projectId) {
            continue;
        }
        bool changed = false;
        if (isWithdrawn(user->previousUserId)) {
            user->previousUserId.reset();
            changed = true;
        }
        if (user->isDefaultUser && isWithdrawn(user->userId)) {
            // Two users of a project never share an id; one left without an id is named again when it is
            // next the default user.
            user->userId = deviceIdTaken ? std::nullopt : std::optional<std::string>(deviceId);
            user->previousUserId.reset();
            changed = true;
        }
        if (changed) {
            userRepository_->update(user);
        }
    }
}

bool StoredAdvertisingIds::stripStoredEvents() {
    bool changed = false;
    // The device events alone, a page at a time: a backlog's events stay in the file.
    EventRepository::Page wanted;
    wanted.limit = kPageSize;
    wanted.code = std::string(kDeviceEventCode);
    while (const auto page = eventRepository_->page(wanted)) {
        for (const auto& event : *page) {
            wanted.afterId = event.idKey;
            if (const auto text = withoutAdvertisingId(event.json)) {
                changed = eventRepository_->update(
                              EventObject::make(event.code, event.idKey, event.userId, *text)) ||
                          changed;
            }
        }
        if (page->size() < kPageSize) {
            break;
        }
    }
    return changed;
}

bool StoredAdvertisingIds::stripStoredReports() {
    bool changed = false;
    ReportsRepository::Page wanted;
    wanted.limit = kPageSize;
    wanted.containing = std::string(kAdvertisingKey);
    while (const auto page = reportsRepository_->page(wanted)) {
        for (const auto& report : *page) {
            wanted.afterId = report->idKey;
            changed = stripReport(*report) || changed;
        }
        if (page->size() < kPageSize) {
            break;
        }
    }
    return changed;
}

bool StoredAdvertisingIds::stripReport(const Report& report) {
    auto packages = report.packagesOrRead();
    bool stripped = false;
    for (auto& package : packages) {
        if (!package.events) {
            continue;
        }
        for (auto& event : *package.events) {
            if (auto text = withoutAdvertisingId(event)) {
                event = std::move(*text);
                stripped = true;
            }
        }
    }
    if (!stripped) {
        return false;
    }
    // A new object: the one read may be on its way to the gateway, and its packages are not written once it
    // is stored.
    auto replacement = std::make_shared<Report>(std::move(packages));
    replacement->idKey = report.idKey;
    replacement->userId = report.userId;
    replacement->uuid = report.uuid;
    return reportsRepository_->update(replacement);
}

}  // namespace zqb
