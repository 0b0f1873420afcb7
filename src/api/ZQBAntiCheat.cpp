/*
 * Payment verification entry points. Each forwards to the shared core's anti-cheat logic with the
 * handler wrapped by guarded. Each also gives libraryQuery an internalError response to answer
 * when the request cannot be made.
 */
#include <ZQBAnalytics/ZQBAntiCheat.hpp>

#include "api/GuardedHandler.hpp"
#include "api/PublicCall.hpp"
#include "backend/VerifyResponseFactory.hpp"
#include "core/Core.hpp"
#include "foundation/TextUtils.hpp"

#include <utility>

namespace {

// What a request that could not be made answers.
ZQBVerifyResponse refused() {
    // refused() is built on every call, before libraryQuery runs, even when the request goes
    // through.
    return zqb::VerifyResponseFactory::make(ZQBReceiptStatus::internalError);
}

}  // namespace

void ZQBAntiCheat::verifyPayment(std::string_view receiptString, CompletionHandler completionHandler) {
    zqb::api::libraryQuery(
        "verifyPayment(receiptString:completionHandler:)", completionHandler, refused(),
        [&](CompletionHandler handler) {
            // The receipt is repaired before it is forwarded. The overload without a receipt calls
            // verifyPaymentWithCompletion instead.
            zqb::Core::shared()->antiCheatLogic()->verifyPayment(
                zqb::text::repairUtf8(receiptString),
                zqb::guarded<const ZQBVerifyResponse&>(std::move(handler),
                                                       "verifyPayment(receiptString:completionHandler:)"));
        });
}

void ZQBAntiCheat::verifyPayment(CompletionHandler completionHandler) {
    zqb::api::libraryQuery("verifyPayment(completionHandler:)", completionHandler, refused(),
                           [](CompletionHandler handler) {
                               zqb::Core::shared()->antiCheatLogic()->verifyPaymentWithCompletion(
                                   zqb::guarded<const ZQBVerifyResponse&>(
                                       std::move(handler), "verifyPayment(completionHandler:)"));
                           });
}
