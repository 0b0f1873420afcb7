#include "backend/Backend.hpp"

#include "backend/VerifyResponseFactory.hpp"

namespace zqb {
namespace {
// When a request could not even be made for want of memory.
constexpr int64_t retryAfterWantOfMemoryMs = 1000;
}  // namespace

Backend::Backend(std::shared_ptr<const BackendRepositoryProtocol> repository)
    : repository_(std::move(repository)) {}

// Each call copies its arguments into the message before the repository, which turns its own failures into
// results, is reached: a copy refused for want of memory is a failure of that exchange, and may pass; the
// result made for it needs no memory.

ConfigRequestResult Backend::requestConfig(const std::string& appID, const Identifiers& identifiers,
                                           const Versions& versions) const noexcept {
    try {
        return repository_->requestConfig(appID, BackendMessage{versions, identifiers});
    } catch (...) {
        return {};
    }
}

BackendIdentifiers Backend::requestIdentification(const std::string& appID, int64_t attempt,
                                                  const Identifiers& identifiers) const noexcept {
    try {
        return repository_->requestIdentification(
            appID, BackendMessage{BackendIdentifiers::Attempt{attempt}, identifiers});
    } catch (...) {
        return BackendIdentifiers::retryAfter(retryAfterWantOfMemoryMs);
    }
}

SendAnalyticsResult Backend::sendAnalytics(const std::string& appID, const Identifiers& identifiers,
                                           const Reports& reports) const noexcept {
    try {
        return repository_->sendAnalytics(appID, BackendMessage{reports, identifiers},
                                          requestIdentifier(reports));
    } catch (...) {
        return SendAnalyticsResult::failure(ZQBError(std::string()));
    }
}

ZQBVerifyResponse Backend::sendVerifyReceipt(const std::string& appID, const Receipt& receipt,
                                             const Identifiers& identifiers) const noexcept {
    try {
        return repository_->sendVerifyReceipt(appID, BackendMessage{receipt, identifiers});
    } catch (...) {
        return VerifyResponseFactory::make(ZQBReceiptStatus::internalError);
    }
}

std::optional<MessagingConfig> Backend::requestMessagingConfig(
    const std::string& appID, const MessagingRequestObject& request,
    const Identifiers& identifiers) const noexcept {
    try {
        return repository_->requestMessagingConfig(appID, BackendMessage{request, identifiers});
    } catch (...) {
        return std::nullopt;
    }
}

std::string Backend::requestIdentifier(const Reports& reports) {
    std::string text;
    bool first = true;
    for (const auto& report : reports.reports) {
        if (!report) {
            continue;
        }
        if (!first) {
            text += ", ";
        }
        first = false;
        text += report->uuid;
    }
    return text;
}

}  // namespace zqb
