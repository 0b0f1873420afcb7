/*
 * Lets a host supply what the library cannot learn by itself: the bundle facts, the receipt
 * location, the screen, the advertising identifier and tracking status, the store provider, and
 * the application's state changes. Each entry point runs inside libraryCall. Those that check
 * their arguments do so first, log any refusal through refuse, and then change nothing. Every
 * change is made under hostMutex on the shared Environment, through linuxDefault, which keeps the
 * installed member when it already has the Linux type and installs a new one otherwise. The state
 * changes set the new state under the lock and post their notification after releasing it.
 */
#include <ZQBAnalytics/ZQBHost.hpp>

#include "api/PublicCall.hpp"
#include "core/Core.hpp"
#include "foundation/Logger.hpp"
#include "foundation/TextUtils.hpp"
#include "host/Environment.hpp"
#include "host/HostStoreProvider.hpp"

#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

using zqb::api::libraryCall;

// The entry points replace or change members of the environment in several steps; one at a time.
std::mutex& hostMutex() {
    // A function-local static, so it is built on first use, and its initialisation is thread-safe
    // under C++11 rules.
    static std::mutex mutex;
    return mutex;
}

// Logs at error level only; each caller returns right after it.
void refuse(const std::string& method, const std::string& reason) {
    zqb::Logger::writeLog(ZQBLogLevel::error,
                          "In the " + method + " method an error has occurred: " + reason);
}

// The facts of the bundle, the screen and the advertising identifier are read when the library starts: a
// change made once it was initialised may not reach the running library, which the host learns here.
void warnIfInitialized(const std::string& method) {
    // No core yet, or one not yet initialised, means no warning. The change itself goes ahead in
    // every case.
    const auto core = zqb::Core::current();
    if (core && core->isInitialized()) {
        zqb::Logger::writeLog(ZQBLogLevel::warning,
                              method +
                                  " was called after ZQBAnalytics::initialize: the library reads these facts "
                                  "when it starts, so the running library may keep those it read until it is "
                                  "destroyed and initialised again");
    }
}

// The Linux default of a stand-in, installing a fresh one when something else was in its place.
template <typename Default, typename Protocol, typename Make>
std::shared_ptr<Default> linuxDefault(std::shared_ptr<Protocol> current,
                                      void (zqb::host::Environment::*install)(std::shared_ptr<Protocol>),
                                      Make make) {
    // A null member, or one of another type, casts to null and is replaced. A member of the Linux
    // type, or of a type derived from it, is kept, so the settings already on it stay.
    if (auto existing = std::dynamic_pointer_cast<Default>(current)) {
        return existing;
    }
    // The new object is installed into Environment::shared(). Every caller here passes a member
    // read from that same shared environment.
    std::shared_ptr<Default> fresh = make();
    (zqb::host::Environment::shared().*install)(fresh);
    return fresh;
}
template <typename Default, typename Protocol>
std::shared_ptr<Default> linuxDefault(std::shared_ptr<Protocol> current,
                                      void (zqb::host::Environment::*install)(std::shared_ptr<Protocol>)) {
    // The plain form, for types that can be built with no arguments.
    return linuxDefault<Default>(std::move(current), install, [] { return std::make_shared<Default>(); });
}

// The device reads the bundle at each use, as the environment's own default does.
std::shared_ptr<zqb::host::Device> linuxDevice(zqb::host::Environment& environment) {
    // The device's identifier function holds the environment by reference. It therefore reads
    // whichever bundle is installed when it is called, not the one present when the device was
    // made.
    return linuxDefault<zqb::host::Device>(
        environment.device(), &zqb::host::Environment::setDevice, [&environment] {
            return std::make_shared<zqb::host::Device>(
                [&environment] { return environment.bundle()->info().identifier; });
        });
}

// Accepts only the 36-character hyphenated form and answers it in upper case. For example,
// "0a1b2c3d-0000-0000-0000-00000000beef" becomes "0A1B2C3D-0000-0000-0000-00000000BEEF". A text of
// 35 or 37 characters, or a dash out of place, answers nothing.
std::optional<std::string> normalisedUuid(const std::string& text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string upper;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Cast to unsigned char because std::isxdigit and std::toupper are undefined for negative
        // char values other than EOF.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : std::isxdigit(c) == 0) {
            return std::nullopt;
        }
        // toupper leaves the dashes and digits as they are, so only the letters a to f change.
        upper.push_back(static_cast<char>(std::toupper(c)));
    }
    return upper;
}

// Sets the state first, so that an observer of the notification (or a start-up that reads the state right
// then) sees the new state. The notification is posted without the host lock: its observers may block.
void transition(zqb::host::ApplicationState state, zqb::host::AppNotification notification) {
    // The center is copied out under the lock, so the post below still uses it even if the
    // environment's center is replaced meanwhile.
    std::shared_ptr<zqb::host::NotificationCenter> center;
    {
        std::lock_guard lock(hostMutex());
        auto& environment = zqb::host::Environment::shared();
        // A state change can itself install the Linux Application, so it works before any other
        // host call.
        auto application = linuxDefault<zqb::host::Application>(environment.application(),
                                                                &zqb::host::Environment::setApplication);
        application->setApplicationState(state);
        center = environment.notificationCenter();
    }
    center->post(notification);
}

}  // namespace

// Version and build may be empty; only the name and the identifier are required. All four texts
// are run through repairUtf8 before they are stored.
void ZQBHost::setBundleInfo(const std::string& name, const std::string& identifier,
                            const std::string& version, const std::string& build) {
    libraryCall("setBundleInfo", [&] {
        if (name.empty() || identifier.empty()) {
            refuse("setBundleInfo", "The bundle name and identifier must not be empty");
            return;
        }
        zqb::host::BundleInfo info;
        info.name = zqb::text::repairUtf8(name);
        info.identifier = zqb::text::repairUtf8(identifier);
        info.version = zqb::text::repairUtf8(version);
        info.build = zqb::text::repairUtf8(build);
        // The warning comes before the lock is taken. The library reads the environment under that
        // lock, so it is not held while logging.
        warnIfInitialized("setBundleInfo");
        std::lock_guard lock(hostMutex());
        // Changed in place, so that a receipt location set earlier stays.
        auto& environment = zqb::host::Environment::shared();
        linuxDefault<zqb::host::Bundle>(environment.bundle(), &zqb::host::Environment::setBundle)
            ->setInfo(std::move(info));
    });
}

void ZQBHost::setReceiptPath(const std::string& path) {
    libraryCall("setReceiptPath", [&] {
        // A NUL byte inside the text would end the path early when it reaches the operating
        // system's calls, so such a path is refused outright.
        if (path.find('\0') != std::string::npos) {
            refuse("setReceiptPath", "The receipt path must not hold a NUL byte");
            return;
        }
        std::lock_guard lock(hostMutex());
        auto& environment = zqb::host::Environment::shared();
        // An empty path clears the receipt location, leaving none rather than an empty path.
        linuxDefault<zqb::host::Bundle>(environment.bundle(), &zqb::host::Environment::setBundle)
            ->setAppStoreReceiptPath(path.empty() ? std::nullopt
                                                  : std::optional<std::filesystem::path>(path));
    });
}

void ZQBHost::setScreen(double widthPoints, double heightPoints, double scale, double nativeWidthPixels,
                        double nativeHeightPixels) {
    libraryCall("setScreen", [&] {
        // The first value that is NaN, infinite, zero or negative refuses the whole call, so no
        // screen is ever set with only some of its values.
        for (const double value : {widthPoints, heightPoints, scale, nativeWidthPixels, nativeHeightPixels}) {
            if (!std::isfinite(value) || value <= 0) {
                refuse("setScreen", "Screen sizes and scale must be finite and greater than zero");
                return;
            }
        }
        warnIfInitialized("setScreen");
        std::lock_guard lock(hostMutex());
        auto& environment = zqb::host::Environment::shared();
        // Installs the Linux device, which reads the bundle at each use, when another device was
        // in place.
        auto device = linuxDevice(environment);
        device->setScreen(
            zqb::host::ScreenInfo{widthPoints, heightPoints, scale, nativeWidthPixels, nativeHeightPixels});
    });
}

void ZQBHost::setAdvertisingIdentifier(const std::string& identifier, bool trackingEnabled) {
    libraryCall("setAdvertisingIdentifier", [&] {
        std::optional<std::string> normalised;
        // An empty identifier clears the stored one. Any other text must pass normalisedUuid.
        if (!identifier.empty()) {
            normalised = normalisedUuid(identifier);
            if (!normalised) {
                // The refused text is repaired before logging so that the log line stays valid
                // UTF-8.
                refuse("setAdvertisingIdentifier", "The advertising identifier is not a UUID [" +
                                                       zqb::text::repairUtf8(identifier) + "]");
                return;
            }
        }
        warnIfInitialized("setAdvertisingIdentifier");
        std::lock_guard lock(hostMutex());
        auto& environment = zqb::host::Environment::shared();
        auto advertising = linuxDefault<zqb::host::Advertising>(environment.advertising(),
                                                                &zqb::host::Environment::setAdvertising);
        // Both values are set under one lock, so no other host call can come between them. The
        // tracking flag is set even when the identifier is cleared.
        advertising->setAdvertisingIdentifier(std::move(normalised));
        advertising->setAdvertisingTrackingEnabled(trackingEnabled);
    });
}

void ZQBHost::setTrackingAuthorizationStatus(std::optional<ZQBTrackingAuthorizationStatus> status) {
    libraryCall("setTrackingAuthorizationStatus", [&] {
        // Refuses a value outside the range from notDetermined to authorized, such as an integer
        // cast to the enum. An empty optional is accepted and clears the stored status.
        if (status &&
            (static_cast<int>(*status) < static_cast<int>(ZQBTrackingAuthorizationStatus::notDetermined) ||
             static_cast<int>(*status) > static_cast<int>(ZQBTrackingAuthorizationStatus::authorized))) {
            refuse("setTrackingAuthorizationStatus", "The tracking authorization status [" +
                                                         std::to_string(static_cast<int>(*status)) +
                                                         "] is not a case of ZQBTrackingAuthorizationStatus");
            return;
        }
        std::lock_guard lock(hostMutex());
        auto& environment = zqb::host::Environment::shared();
        auto advertising = linuxDefault<zqb::host::Advertising>(environment.advertising(),
                                                                &zqb::host::Environment::setAdvertising);
        // Stored as the enum's raw integer value, widened to int64_t.
        advertising->setTrackingAuthorizationStatus(status ? std::optional<int64_t>(static_cast<int>(*status))
                                                           : std::nullopt);
    });
}

void ZQBHost::setStoreProvider(std::shared_ptr<ZQBStoreProvider> provider) {
    libraryCall("setStoreProvider", [&] {
        std::lock_guard lock(hostMutex());
        auto& environment = zqb::host::Environment::shared();
        auto storeKit =
            linuxDefault<zqb::host::StoreKit>(environment.storeKit(), &zqb::host::Environment::setStoreKit);
        // A null provider clears the store provider. A non-null one is wrapped in
        // HostStoreProvider before it is handed to StoreKit.
        storeKit->setProvider(provider ? std::make_shared<zqb::host::HostStoreProvider>(std::move(provider))
                                       : nullptr);
    });
}

void ZQBHost::applicationDidBecomeActive() {
    libraryCall("applicationDidBecomeActive", [] {
        transition(zqb::host::ApplicationState::active, zqb::host::AppNotification::didBecomeActive);
    });
}

void ZQBHost::applicationWillResignActive() {
    libraryCall("applicationWillResignActive", [] {
        transition(zqb::host::ApplicationState::inactive, zqb::host::AppNotification::willResignActive);
    });
}

void ZQBHost::applicationDidEnterBackground() {
    libraryCall("applicationDidEnterBackground", [] {
        transition(zqb::host::ApplicationState::background, zqb::host::AppNotification::didEnterBackground);
    });
}

void ZQBHost::applicationWillTerminate() {
    libraryCall("applicationWillTerminate", [] {
        // Termination sets the same background state as entering the background. Only the
        // notification that is posted differs.
        transition(zqb::host::ApplicationState::background, zqb::host::AppNotification::willTerminate);
    });
}
