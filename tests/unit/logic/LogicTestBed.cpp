/*
 * Builds the analytics core for one test against a local gateway and lets the test drive time, the
 * application state and the income queue. The constructor sets the application state and the
 * gateway's replies for reports, configuration and identification, can write a database file, and
 * then builds the graph inside income. There, the logic builder stores the configuration and can
 * wrap the service factory in recording services before it creates the logic. Reads of the user,
 * project and device identifiers run on income, so they see the state the logic left. Table reads
 * go through a separate SQLite observer after committed() has waited for the last write group, and
 * helpers that move time or the application state end with settle().
 */
#include "LogicTestBed.hpp"

#include "core/CoreFactory.hpp"
#include "core/CoreGraph.hpp"
#include "core/ServiceFactory.hpp"
#include "database/SQLiteProvider.hpp"
#include "database/WriteGroup.hpp"
#include "foundation/QueueManager.hpp"
#include "host/Environment.hpp"
#include "migration/NoLegacyDataMigration.hpp"
#include "model/EventObject.hpp"
#include "network/BackendConfigUrl.hpp"
#include "repositories/ProjectRepository.hpp"
#include "repositories/UserRepository.hpp"
#include "services/ProjectConfiguration.hpp"
#include "services/ReportClaims.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zqb::test {
namespace {

// Parses a report request body without throwing and collects every event under reports, then
// packages, then events, in order. A body that is not JSON or has no reports, a report without
// packages, and events that are not an array add nothing.
void appendEvents(const std::string& body, std::vector<nlohmann::ordered_json>& events) {
    const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.contains("reports")) {
        return;
    }
    for (const auto& report : json["reports"]) {
        if (!report.contains("packages")) {
            continue;
        }
        for (const auto& package : report["packages"]) {
            if (package.contains("events") && package["events"].is_array()) {
                for (const auto& event : package["events"]) {
                    events.push_back(event);
                }
            }
        }
    }
}

}  // namespace

// The library default read from the shared clock, with countForRequest set to 100.
Config LogicTestBed::defaultTestConfig() {
    Config config = Config::defaulConfiguration(*zqb::host::Environment::shared().clock());
    config.countForRequest = 100;
    return config;
}

// The default options with recording services on, so the tests can read what the logic stored,
// flushed and timed.
LogicTestBed::Options LogicTestBed::recordingOptions() {
    Options options;
    options.recordingServices = true;
    return options;
}

LogicTestBed::LogicTestBed() : LogicTestBed(Options{}) {}

// env starts at options.startMs. With ownClockMs set, the graph gets a manual clock and a folder
// of its own instead of the shared environment, and graphEnvironment() picks between them.
LogicTestBed::LogicTestBed(Options options) : env(options.startMs) {
    if (options.ownClockMs) {
        ownClock = std::make_shared<ManualClock>(*options.ownClockMs);
        useOwnClockAndFolder(ownEnvironment, ownClock, ownDirectory.path());
    }
    // Before the graph is built: its life cycle reads the state once, as the core's does at start-up.
    env.application().setApplicationState(options.applicationState);
    // Every backend URL goes to the gateway. Reports get 200 with an empty object, and the
    // configuration is only answered when answerConfig is set.
    BackendConfigUrl::setTestProxyUrl(gateway.baseUrl());
    gateway.setReply(kReportPath, {200, "{}"});
    if (options.answerConfig) {
        gateway.setReply(kConfigPath, {200, options.config.toJson().dump()});
    }
    // A fixed identification reply, so identification always succeeds.
    gateway.setReply(kIdentificationPath,
                     {200, R"({"vorantelId":77,"crossPlatformVorantelId":78,"vorantelIdTimestamp":79})"});

    // The bytes are written as the database file in the folder the provider uses, before the graph
    // opens it.
    if (options.fileBefore) {
        const auto folder = *SQLiteProvider::folderPath(*graphEnvironment().files());
        std::filesystem::create_directories(folder);
        std::ofstream(folder / SQLiteProvider::fileName, std::ios::binary) << *options.fileBefore;
    }
    // Built on the income queue, as the start-up operation builds it.
    income([&] {
        const Queues queues = Queues::processWide();
        auto& environment = graphEnvironment();
        LogicFactory parts;
        // Migration is replaced, so no legacy data is ever read.
        parts.migrationManager = [](const auto&, const auto&) {
            return std::make_shared<NoLegacyDataMigration>();
        };
        // The graph calls this builder with its service factory and life cycle. This is where
        // state, recording and logic are captured for the helpers below.
        parts.analyticsLogic = [&](const std::shared_ptr<ServiceFactoryProtocol>& serviceFactory,
                                   const std::shared_ptr<LifeCycleRepositoryProtocol>& lifeCycle) {
            // The configuration is stored before the logic is built, as an earlier run would have left it.
            state = serviceFactory->stateManager();
            if (options.storeConfig) {
                const auto project = state->getActiveProject();
                project->configurationJson =
                    ProjectConfiguration::encode(options.config, *zqb::host::Environment::shared().clock());
                serviceFactory->coreFactory()->projectRepository()->update(project);
            }
            // With recordingServices set, the logic gets the recording factory that wraps the real
            // one, and the rest of the graph keeps the real one.
            std::shared_ptr<ServiceFactoryProtocol> logicServices = serviceFactory;
            if (options.recordingServices) {
                recording = std::make_shared<RecordingServiceFactory>(serviceFactory);
                logicServices = recording;
            }
            logic = AnalyticsLogic::create(logicServices, lifeCycle, queues.income, environment);
            return std::shared_ptr<AnalyticsLogicProtocol>(logic);
        };
        auto graph = CoreGraph::build({kApplicationKey, kApplicationKey, options.userId, nullptr, nullptr,
                                       std::make_shared<UploadHandover>()},
                                      parts, queues, environment);
        coreFactory = std::move(graph.coreFactory);
        services = std::move(graph.serviceFactory);
    });
    auto& environment = graphEnvironment();
    // A second SQLite provider on the same files and clock, used only to read tables directly.
    observer = std::make_shared<SQLiteProvider>(*environment.files(), *environment.clock());
}

host::Environment& LogicTestBed::graphEnvironment() {
    return ownClock ? ownEnvironment : host::Environment::shared();
}

// Pending work is settled first. The SDK is then stopped and the graph released on income, where
// the logic runs, and a second settle lets what that queued finish before the proxy URL is cleared
// for later tests.
LogicTestBed::~LogicTestBed() {
    settle();
    income([this] {
        logic->stopSDK();
        logic.reset();
        recording.reset();
        services.reset();
        state.reset();
        coreFactory.reset();
    });
    settle();
    BackendConfigUrl::setTestProxyUrl("");
}

// The optional configuration is handed to CoreGraph::start, and the settle afterwards lets the
// work the start queued finish before the test reads anything.
void LogicTestBed::start(const std::optional<ZQBAnalyticsConfigurationLocal>& configuration) {
    income([this, &configuration] { CoreGraph::start(*logic, configuration); });
    settle();
}

void LogicTestBed::settle() {
    settleAll();
}

// The clock is moved first and then settled, so the work that becomes due in that time runs before
// the call returns.
void LogicTestBed::advance(int64_t ms) {
    env.advance(ms);
    settle();
}

// The application passes through inactive, with willResignActive, before background and
// didEnterBackground, so both notifications reach the logic in that order.
void LogicTestBed::toBackground() {
    env.application().setApplicationState(host::ApplicationState::inactive);
    env.post(host::AppNotification::willResignActive);
    env.application().setApplicationState(host::ApplicationState::background);
    env.post(host::AppNotification::didEnterBackground);
    settle();
}

void LogicTestBed::toInactive() {
    env.application().setApplicationState(host::ApplicationState::inactive);
    env.post(host::AppNotification::willResignActive);
    settle();
}

void LogicTestBed::toForeground() {
    env.application().setApplicationState(host::ApplicationState::active);
    env.post(host::AppNotification::didBecomeActive);
    settle();
}

// A copy of the active user taken on income, so it matches what the logic has applied so far.
User LogicTestBed::user() {
    return income([this] { return *state->getActiveUser(); });
}

Project LogicTestBed::project() {
    return income([this] { return *state->getActiveProject(); });
}

std::string LogicTestBed::deviceId() {
    return income([this] { return state->getActiveDeviceIdentifiers()->deviceIdentifier; });
}

bool LogicTestBed::started() {
    return income([this] { return logic->started(); });
}

// Inserts a non-default user of the active project directly, with sessionId and lastBackgroundTime
// both set to lastSeenMs. The tests compare idKey with the returned record.
std::shared_ptr<User> LogicTestBed::storeUser(const std::string& userId, int64_t lastSeenMs) {
    return income([&] {
        auto user = std::make_shared<User>(state->getActiveProject()->idKey, userId, false);
        user->sessionId = lastSeenMs;
        user->lastBackgroundTime = lastSeenMs;
        coreFactory->userRepository()->insert(user);
        return user;
    });
}

void LogicTestBed::committed() {
    // The write group of the last operation is committed by a block it queued behind itself.
    income([] {});
}

// Reads the events table after committed(), parsing each row's json without throwing.
std::vector<LogicTestBed::StoredEvent> LogicTestBed::storedEvents() {
    committed();
    std::vector<StoredEvent> events;
    const auto read = observer->query<EventObject>("events").value();
    for (const auto& row : read) {
        events.push_back({std::string(row->code()), row->userId,
                          nlohmann::ordered_json::parse(row->json(), nullptr, false)});
    }
    return events;
}

// Keeps the rows with the given code. committed() already runs inside storedEvents().
std::vector<LogicTestBed::StoredEvent> LogicTestBed::storedEvents(const std::string& code) {
    std::vector<StoredEvent> events;
    for (auto& event : storedEvents()) {
        if (event.code == code) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

// The row count of any table, read after the last write group was committed.
int64_t LogicTestBed::rowCount(const std::string& table) {
    committed();
    return static_cast<int64_t>(observer->queryRows(table, {}).value().size());
}

// Events from every report request the gateway recorded, in request order. clearRequests() resets
// what this sees.
std::vector<nlohmann::ordered_json> LogicTestBed::sentEvents() {
    std::vector<nlohmann::ordered_json> events;
    for (const auto& request : gateway.requests(kReportPath)) {
        appendEvents(request.body, events);
    }
    return events;
}

// Keeps the events with the given code; an event without a code is treated as an empty code.
std::vector<nlohmann::ordered_json> LogicTestBed::sentEvents(const std::string& code) {
    std::vector<nlohmann::ordered_json> events;
    for (auto& event : sentEvents()) {
        if (event.value("code", "") == code) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

std::size_t LogicTestBed::requestCount(const std::string& path) {
    return gateway.requests(path).size();
}

// Counts only the repeating timers of the run loop.
std::size_t LogicTestBed::repeatingTimers() {
    std::size_t count = 0;
    for (const auto& timer : env.runLoop().pendingTimers()) {
        count += timer.repeats ? 1 : 0;
    }
    return count;
}

// Counts the pending run-loop timers that belong to the logic, leaving out the write group's and
// the claims' timers described below.
std::size_t LogicTestBed::pendingTimers() {
    std::size_t count = 0;
    for (const auto& timer : env.runLoop().pendingTimers()) {
        // The write group arms its window with what is left of it, so a commit timer may be shorter; the
        // claims of a packing are let go once no packing came for a moment. Neither is a timer of the logic.
        const bool commit = !timer.repeats && timer.intervalMs <= WriteGroup::defaultWindowMilliseconds;
        const bool claims = !timer.repeats && timer.intervalMs == ReportClaims::kPackingQuietMilliseconds;
        count += commit || claims ? 0 : 1;
    }
    return count;
}

}  // namespace zqb::test
