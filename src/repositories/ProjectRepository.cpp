/*
 * Stores the project row in a table that `Repository` caches whole. Rows are read through
 * `ProjectRow`, which keeps the project but drops a configuration that does not decode. Each write
 * fills every column, and a project without a configuration gets the clock-based default written
 * in its place.
 */
#include "repositories/ProjectRepository.hpp"

#include "backend/Config.hpp"

#include <exception>
#include <new>

namespace zqb {

std::shared_ptr<Project> ProjectRow::fromRow(const SQLiteRow& row) {
    auto project = Project::fromRow(row);
    if (project && project->configurationJson) {
        try {
            // Decoding serves only as a check; its result is not kept.
            Config::decode(*project->configurationJson);
        } catch (const std::bad_alloc&) {
            // Want of memory is no fault of the value: the step fails, and may run again.
            throw;
        } catch (const std::exception&) {
            // The project still loads, and its next write stores the default configuration.
            project->configurationJson.reset();
        }
    }
    return project;
}

ProjectRepository::ProjectRepository(std::shared_ptr<DatabaseProtocol> database,
                                     std::shared_ptr<const host::ClockProtocol> clock)
    : Repository(std::move(database), table), clock_(std::move(clock)) {}

ColumnMap ProjectRepository::prepareContentValues(const Project& project) const {
    // The default serves as both the value and its fallback; if it cannot be encoded, the column
    // is NULL.
    const OptionalSQLiteValue configuration =
        project.configurationJson
            ? OptionalSQLiteValue(SQLiteValue(*project.configurationJson))
            : encodeOrDefault(Config::defaulConfiguration(*clock_), Config::defaulConfiguration(*clock_));
    return {{"applicationKey", SQLiteValue(project.applicationKey)},
            {"activeUserId", sqliteOptional(project.activeUserId)},
            {"trackingAvailable", sqliteBool(project.trackingAvailable)},
            {"applicationBundle", sqliteOptional(project.applicationBundle)},
            {"applicationVersion", sqliteOptional(project.applicationVersion)},
            {"applicationBuildVersion", sqliteOptional(project.applicationBuildVersion)},
            {"configuration", configuration},
            {"isReferralSent", sqliteBool(project.isReferralSent)},
            {"savedTime", sqliteOptional(project.savedTime)},
            {"categoriesVersion", sqliteOptional(project.categoriesVersion)},
            {"isMigrated", sqliteBool(project.isMigrated)}};
}

void ProjectRepository::insert(const std::shared_ptr<Project>& project) {
    if (project) {
        // `insertRecord` caches the shared object and gives it its row id when the row is stored;
        // the outcome is not returned.
        insertRecord(project, prepareContentValues(*project));
    }
}

bool ProjectRepository::update(const std::shared_ptr<Project>& project) {
    // The cached element is not replaced: the caller's object is normally the cached one already.
    // If the write fails, the cached record is read back from its row.
    return project && updateRecord(project, prepareContentValues(*project), false);
}

}  // namespace zqb
