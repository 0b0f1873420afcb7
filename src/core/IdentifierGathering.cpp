#include "core/IdentifierGathering.hpp"

#include "foundation/Logger.hpp"

#include <system_error>

namespace zqb {
namespace {

// On the gathering's thread: the identifiers, kept by the platform for the start-up's first read, then, once
// the start-up has decided, what gathering them held back for the keychain.
void gatherThenStore(const std::shared_ptr<PlatformiOS>& platform, std::future<bool> decision) {
    try {
        platform->getIdentifierData();
    } catch (...) {
        // The start-up's own read gathers them again, and meets the failure.
    }
    try {
        if (decision.get()) {
            platform->writeHeldKeychainItems();
        }
    } catch (...) {
        // What it held back stays pending, for the next write of the keychain.
        Logger::writeLog(
            ZQBLogLevel::error,
            "The device identifiers could not be written to the keychain on the gathering's thread");
    }
}

}  // namespace

IdentifierGathering::IdentifierGathering(std::shared_ptr<PlatformiOS> platform)
    : platform_(std::move(platform)) {
    platform_->holdKeychainWrites();
    try {
        std::promise<void> done;
        std::shared_future<void> stored = done.get_future().share();
        thread_ = LibraryThread(
            [platform = platform_, decision = decision_.get_future(), done = std::move(done)]() mutable {
                gatherThenStore(platform, std::move(decision));
                done.set_value();
            });
        stored_ = std::move(stored);
        threaded_ = true;
    } catch (...) {
        // No thread (or no memory for one): the start-up gathers them itself, and stores them here.
        stored_ = storedWithoutThread_.get_future().share();
    }
}

IdentifierGathering::~IdentifierGathering() {
    if (!decided_) {
        decided_ = true;
        if (threaded_) {
            decision_.set_value(false);
        } else {
            storedWithoutThread_.set_value();
        }
    }
    stored_.wait();
}

void IdentifierGathering::store() {
    if (decided_) {
        return;
    }
    decided_ = true;
    if (threaded_) {
        decision_.set_value(true);
        return;
    }
    platform_->writeHeldKeychainItems();
    storedWithoutThread_.set_value();
}

}  // namespace zqb
