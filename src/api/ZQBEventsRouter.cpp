/*
 * Router for module messaging and logs. Push token, push-opened and category calls go through the
 * shared core's messaging proxy. Log lines from a module go to Logger at a level mapped from its
 * number, and isAnalyticsInited reports whether the core is initialized. Texts are repaired before
 * they are forwarded.
 */
#include <ZQBAnalytics/module/ZQBEventsRouter.hpp>

#include "api/GuardedHandler.hpp"
#include "api/MessagingCategoryDictionaries.hpp"
#include "api/PublicCall.hpp"
#include "core/Core.hpp"
#include "foundation/Logger.hpp"
#include "foundation/TextUtils.hpp"

#include <utility>

namespace {

using zqb::api::libraryAnswer;
using zqb::api::libraryCall;
using zqb::text::repairUtf8;

// The shared core (created when absent) and its messaging front, held for the whole call: a destroy running
// meanwhile may release the core.
std::shared_ptr<zqb::MessagingLogicProxyProtocol> messagingProxy() {
    return zqb::Core::shared()->messagingProxy();
}

ZQBLogLevel moduleLogLevel(int64_t level) {
    // Module level 1 maps to error, 2 to warning and 3 to info. Any other number, including 0 and
    // negatives, maps to debug.
    switch (level) {
        case 1:
            return ZQBLogLevel::error;
        case 2:
            return ZQBLogLevel::warning;
        case 3:
            return ZQBLogLevel::info;
        default:
            return ZQBLogLevel::debug;
    }
}

}  // namespace

void ZQBEventsRouter::getMessagingCategories(CategoriesHandler handler) {
    // A request that cannot be made answers no categories, as a failed exchange does.
    zqb::api::libraryQuery(
        "getMessagingCategories(with:)", handler, std::vector<nlohmann::json>(), [](CategoriesHandler copy) {
            // The proxy answers with MessagingCategory values, which this closure turns into JSON
            // dictionaries before it calls the guarded handler.
            messagingProxy()->getPushCategories([answer = zqb::guarded<std::vector<nlohmann::json>>(
                                                     std::move(copy), "getMessagingCategories(with:)")](
                                                    std::vector<zqb::MessagingCategory> categories) {
                answer(zqb::messagingCategoryDictionaries(categories));
            });
        });
}

void ZQBEventsRouter::sendPushToken(std::string_view token, bool isAllowed) {
    libraryCall("pushToken(_:_:)", [&] { messagingProxy()->pushToken(repairUtf8(token), isAllowed); });
}

void ZQBEventsRouter::sendPushOpened(int64_t timestamp, int64_t pushId,
                                     std::optional<std::string_view> button) {
    libraryCall("pushOpened(_:_:_:)", [&] {
        std::optional<std::string> copy;
        // An absent button stays absent instead of becoming text.
        if (button) {
            copy = repairUtf8(*button);
        }
        messagingProxy()->pushOpened(timestamp, pushId, std::move(copy));
    });
}

void ZQBEventsRouter::sendLogMessage(int64_t level, std::string_view message) {
    libraryCall("sendLogMessage", [&] { zqb::Logger::writeLog(moduleLogLevel(level), repairUtf8(message)); });
}

bool ZQBEventsRouter::isAnalyticsInited() {
    // The fallback answer is false.
    return libraryAnswer<bool>(
        "isAnalyticsInited", [] { return zqb::Core::shared()->isInitialized(); }, [] { return false; });
}
