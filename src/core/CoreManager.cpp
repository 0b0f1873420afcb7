/*
 * Settles the project and the active user for one application key. The project is found among the
 * stored ones by its key, or inserted when absent, and must be settled before either user call,
 * which takes it. Each user call builds a new CoreHelper over the shared repositories, lets it
 * choose or create the user, then makes that user the project's active one.
 */
#include "core/CoreManager.hpp"

#include "core/CoreHelper.hpp"
#include "database/RowNotStored.hpp"
#include "repositories/ProjectRepository.hpp"
#include "repositories/UserRepository.hpp"

namespace zqb {

CoreManager::CoreManager(std::string applicationKey, std::shared_ptr<ProjectRepository> projectRepository,
                         std::shared_ptr<UserRepository> userRepository,
                         std::shared_ptr<const host::ClockProtocol> clock)
    : applicationKey_(std::move(applicationKey)),
      projectRepository_(std::move(projectRepository)),
      userRepository_(std::move(userRepository)),
      clock_(std::move(clock)) {}

// The first stored project with this key is returned; nullptr when none has it, as on the first
// start for a key.
std::shared_ptr<Project> CoreManager::storedProject() const {
    for (const auto& project : projectRepository_->list()) {
        if (project->applicationKey == applicationKey_) {
            return project;
        }
    }
    return nullptr;
}

std::shared_ptr<Project> CoreManager::createOrActivateProject() {
    if (auto stored = storedProject()) {
        return stored;
    }
    auto project = std::make_shared<Project>(applicationKey_);
    projectRepository_->insert(project);
    // The rows made next point at the project: none is written before it is.
    if (project->idKey <= 0) {
        throw RowNotStored("The project of the application key could not be stored");
    }
    return project;
}

// With no identifiers-reset callback the closure is empty and the helper's reset does nothing;
// otherwise each reset calls the callback with all three values empty.
std::function<void()> CoreManager::resetClosure() const {
    if (!onIdentifiersReset_) {
        return nullptr;
    }
    return [reset = onIdentifiersReset_] { reset(std::nullopt, std::nullopt, std::nullopt); };
}

std::shared_ptr<User> CoreManager::createOrActivateUser(const std::string& userId,
                                                        const std::shared_ptr<Project>& project,
                                                        bool setByDefault) {
    // A new helper per call: it lists the project's users when built, so it sees the repository as
    // it is at this call.
    CoreHelper helper(userId, project, setByDefault, userRepository_, projectRepository_, resetClosure(),
                      clock_);
    auto user = helper.defineActiveUser();
    helper.activateUser(user, project);
    return user;
}

std::shared_ptr<User> CoreManager::createOrActivateDefaultUser(const std::string& userId,
                                                               const std::shared_ptr<Project>& project) {
    // setByDefault is fixed to true, so a user this helper creates or renames is marked as the
    // default user.
    CoreHelper helper(userId, project, true, userRepository_, projectRepository_, resetClosure(), clock_);
    auto user = helper.defineDefaultUser();
    helper.activateUser(user, project);
    return user;
}

}  // namespace zqb
