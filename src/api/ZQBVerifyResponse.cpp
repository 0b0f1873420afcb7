/*
 * Describes a verify response as its receipt status in brackets, followed by the verification
 * result only when one is present.
 */
#include <ZQBAnalytics/ZQBVerifyResponse.hpp>

#include "api/PublicCall.hpp"

std::string ZQBVerifyResponse::description() const {
    return zqb::api::valueAnswer<std::string>("description", [this] {
        std::string text = "receiptStatus: [" + std::string(::description(receiptStatus_)) + "]";
        if (verificationResult_) {
            text += " verificationResult: [" + *verificationResult_ + "]";
        }
        return text;
    });
}
