/*
 * Engine-facing hooks. Each runs in libraryCall or libraryAnswer and repairs texts before they
 * reach Logger, SdkConstraints or the shared core's analytics proxy. Unlike ZQBAnalytics, these
 * reach the proxy through Core::shared() directly, with no borrow. destroySDK tears the core down,
 * and unitySdkFolderPath returns what ZQBAnalytics::sdkFolderPath returns.
 */
#include <ZQBAnalytics/ZQBAnalytics.hpp>
#include <ZQBAnalytics/ZQBEngineWrapper.hpp>

#include "api/PublicCall.hpp"
#include "core/AnalyticsProxy.hpp"
#include "core/Core.hpp"
#include "foundation/Logger.hpp"
#include "foundation/SdkConstraints.hpp"
#include "foundation/TextUtils.hpp"

#include <utility>

using zqb::api::libraryAnswer;
using zqb::api::libraryCall;
using zqb::text::repairUtf8;

ZQBEngineWrapper::LogClosure ZQBEngineWrapper::engineLoggerMessageClosure() {
    // When the answer cannot be produced, the caller gets an empty LogClosure.
    return libraryAnswer<LogClosure>(
        "engineLoggerMessageClosure", [] { return zqb::Logger::engineLoggerMessageClosure(); },
        [] { return LogClosure(); });
}

void ZQBEngineWrapper::setEngineLoggerMessageClosure(LogClosure closure) {
    libraryCall("setEngineLoggerMessageClosure",
                [&] { zqb::Logger::setEngineLoggerMessageClosure(std::move(closure)); });
}

void ZQBEngineWrapper::destroySDK() {
    // Core::destroy releases the shared core; a later Core::shared() call creates it again.
    libraryCall("destroySDK", [] { zqb::Core::destroy(); });
}

void ZQBEngineWrapper::setSDKVersion(std::string_view version) {
    // Repaired here: the version is written into every request body, and JSON text must be valid UTF-8.
    libraryCall("setSDKVersion", [&] { zqb::SdkConstraints::setSdkVersion(repairUtf8(version)); });
}

void ZQBEngineWrapper::enableEditorMode() {
    libraryCall("enableEditorMode", [] { zqb::Core::shared()->enableEditorMode(); });
}

std::string ZQBEngineWrapper::unitySdkFolderPath() {
    return ZQBAnalytics::sdkFolderPath();
}

void ZQBEngineWrapper::testString(std::string_view value) {
    libraryCall("testString", [&] {
        // The repaired text is logged beside a Base64 encoding of the original bytes, so bytes
        // that the repair replaced still show.
        zqb::Logger::writeLog(ZQBLogLevel::debug, "[EngineWrapper] Test string:\n\tOrigin: [" +
                                                      repairUtf8(value) + "]\n\tBase64: [" +
                                                      zqb::text::base64Encode(value) + "]");
    });
}

void ZQBEngineWrapper::engineSubscriptionHistory(const SubscriptionHistory& history) {
    libraryCall("subscriptionHistory(_:)", [&] {
        zqb::AnalyticsProtocol::SubscriptionHistory copy;
        for (const auto& [productId, transactionIds] : history) {
            // Product ids that differ only in their invalid bytes become one, and keep the ids of both.
            auto& ids = copy[repairUtf8(productId)];
            for (const auto& transactionId : transactionIds) {
                ids.push_back(repairUtf8(transactionId));
            }
        }
        // The history is handed to the proxy as a product-to-ids map, not as store transactions.
        zqb::Core::shared()->analyticsProxy()->subscriptionHistory(std::move(copy));
    });
}

void ZQBEngineWrapper::engineSubscriprtionPayment(std::string_view productId,
                                                  std::string_view transactionId) {
    libraryCall("subscriptionPayment(_:_:)", [&] {
        // Only the two repaired ids are forwarded, unlike the store-object overload in
        // ZQBAnalytics.
        zqb::Core::shared()->analyticsProxy()->subscriptionPayment(repairUtf8(productId),
                                                                   repairUtf8(transactionId));
    });
}
