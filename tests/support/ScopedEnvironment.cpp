/*
 * Installs test services into the process-wide `host::Environment` for this object's lifetime. It
 * sets a manual clock shared by the run loop and the process place, an active application, a fixed
 * bundle, and files rooted at the object's temporary directory. Destruction resets the shared
 * environment. `useOwnClockAndFolder` fills another environment from the shared one, but with its
 * own clock and folder.
 */
#include "support/ScopedEnvironment.hpp"

#include "host/Environment.hpp"

#include <string>

namespace zqb::test {

ScopedEnvironment::ScopedEnvironment(int64_t startMs)
    : clock_(std::make_shared<ManualClock>(startMs)),
      runLoop_(std::make_shared<ManualRunLoop>(clock_)),
      processPlace_(std::make_shared<ManualProcessPlace>(clock_)),
      notificationCenter_(std::make_shared<host::NotificationCenter>()),
      application_(std::make_shared<host::Application>(host::ApplicationState::active)),
      bundle_(std::make_shared<host::Bundle>(
          host::BundleInfo{kBundleName, kBundleIdentifier, kBundleVersion, kBundleBuild})),
      files_(std::make_shared<host::Files>([] { return std::string(kBundleIdentifier); })) {
    // Files the code writes land in this object's temporary folder.
    files_->setApplicationSupportDirectory(directory_.path());
    auto& environment = host::Environment::shared();
    environment.setClock(clock_);
    environment.setRunLoop(runLoop_);
    // The run loop also serves as the delayed scheduler, so delayed work waits on the manual clock
    // too.
    environment.setDelayedScheduler(runLoop_);
    environment.setNotificationCenter(notificationCenter_);
    environment.setApplication(application_);
    environment.setBundle(bundle_);
    environment.setFiles(files_);
    environment.setKeychain(keychain_);
    environment.setDevice(device_);
    environment.setAdvertising(advertising_);
    environment.setProcessPlace(processPlace_);
}

ScopedEnvironment::~ScopedEnvironment() {
    // Clears every service set here, so later tests do not see this test's services.
    host::Environment::shared().reset();
}

void useOwnClockAndFolder(host::Environment& environment, std::shared_ptr<ManualClock> clock,
                          const std::filesystem::path& folder) {
    // Reads whatever the shared environment holds, so it should be filled first. It also copies
    // the HTTP session and StoreKit, which the constructor does not set.
    const auto& shared = host::Environment::shared();
    auto files =
        std::make_shared<host::Files>([] { return std::string(ScopedEnvironment::kBundleIdentifier); });
    files->setApplicationSupportDirectory(folder);
    environment.setClock(std::move(clock));
    environment.setFiles(std::move(files));
    // The run loop and scheduler are the shared ones, so work scheduled through this environment
    // follows that run loop's clock, not the clock given here.
    environment.setRunLoop(shared.runLoop());
    environment.setDelayedScheduler(shared.delayedScheduler());
    environment.setNotificationCenter(shared.notificationCenter());
    environment.setApplication(shared.application());
    environment.setBundle(shared.bundle());
    environment.setHttpSession(shared.httpSession());
    environment.setKeychain(shared.keychain());
    environment.setDevice(shared.device());
    environment.setAdvertising(shared.advertising());
    environment.setStoreKit(shared.storeKit());
    environment.setProcessPlace(shared.processPlace());
}

}  // namespace zqb::test
