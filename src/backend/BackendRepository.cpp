/*
 * Makes the five backend exchanges as JSON POSTs to the v2 API: config, identification, report,
 * receipt verification and messaging config. makeRequest builds each one with the appId query
 * parameter. Each method turns an unexpected answer into its own result value: the default
 * configuration, an error or do-not-retry case, a failure, an internalError or serverError status,
 * or nothing. Answer bodies are parsed through readBody, and error texts are shortened by
 * localizedDescription.
 */
#include "backend/BackendRepository.hpp"

#include "backend/ReceiptResult.hpp"
#include "backend/VerifyResponseFactory.hpp"
#include "backend/WireReader.hpp"
#include "foundation/Logger.hpp"
#include "network/BackendConfigUrl.hpp"

namespace zqb {
namespace {

constexpr const char* kConfigPath = "/analytics/config";
constexpr const char* kIdentificationPath = "/analytics/identification";
constexpr const char* kReportPath = "/analytics/report";
constexpr const char* kVerifyPath = "/verify/payment";
constexpr const char* kMessagingPath = "/messaging/config";

// The short text of an error, as messages show it.
std::string localizedDescription(const std::exception& error) {
    // A decoding error gives its own short description; any other exception gives what().
    if (const auto* decoding = dynamic_cast<const WireDecodingError*>(&error)) {
        return decoding->localizedDescription();
    }
    return error.what();
}

// What `read` makes of the answer's body. An answer without a body reads like an empty one: as no JSON at
// all.
template <typename Read>
auto readBody(const Response& response, Read read) {
    // A missing body is parsed as an empty view, so both cases fail in the same way inside read.
    const auto body =
        WireReader::parse(response.data ? std::string_view(*response.data) : std::string_view());
    return read(*body);
}

}  // namespace

BackendRepository::BackendRepository(std::shared_ptr<const NetworkProtocol> network,
                                     std::shared_ptr<const ContentFactoryProtocol> contentFactory,
                                     std::shared_ptr<const host::ClockProtocol> clock)
    : network_(std::move(network)), contentFactory_(std::move(contentFactory)), clock_(std::move(clock)) {}

std::unique_ptr<RequestProtocol> BackendRepository::makeRequest(
    const std::string& path, const std::string& appId, const BackendMessage& message,
    const std::optional<std::string>& requestIdentifier) const {
    // Thrown before any request is built; every caller's std::exception handler receives it.
    if (!network_ || !contentFactory_) {
        throw ZQBError("[Backend Module] the backend has no network");
    }
    // For example, the config exchange posts to the base API URL followed by
    // "/v2/analytics/config".
    auto builder = network_->post(BackendConfigUrl::baseApiUrl() + "/v2" + path);
    builder->urlBuilder().setQueryParam("appId", appId);
    builder->setRequestContent(std::make_shared<JSONContent>(contentFactory_->createContent(message)));
    // Only sendAnalytics passes an identifier; every other exchange passes std::nullopt.
    if (requestIdentifier) {
        builder->setRequestIdentifier(requestIdentifier);
    }
    return builder->build();
}

ConfigRequestResult BackendRepository::requestConfig(const std::string& appId,
                                                     const BackendMessage& message) const {
    // The fallback is the clock-based default configuration, with its second field set to true.
    const auto fallback = [this] { return ConfigRequestResult{Config::defaulConfiguration(*clock_), true}; };
    try {
        const auto request = makeRequest(kConfigPath, appId, message, std::nullopt);
        const Response response = request->send();
        // Any status other than 200, or an answer with no body, gives the fallback. Its
        // withoutAnswer flag is then taken from the response.
        if (response.statusCode != 200 || !response.data) {
            ConfigRequestResult result = fallback();
            result.withoutAnswer = response.withoutAnswer;
            return result;
        }
        // A decoding failure throws into the handler below and falls back after logging.
        return ConfigRequestResult{Config::decode(*response.data), false};
    } catch (const std::exception& error) {
        Logger::writeLog(ZQBLogLevel::error, "[Backend Module] Can't create a config request. Error: " +
                                                 localizedDescription(error));
        return fallback();
    }
}

BackendIdentifiers BackendRepository::requestIdentification(const std::string& appId,
                                                            const BackendMessage& message) const {
    Response response;
    try {
        response = makeRequest(kIdentificationPath, appId, message, std::nullopt)->send();
    } catch (const std::exception& error) {
        return BackendIdentifiers::error(
            "[Backend Module] Can't build the backend identifiers request. Error: " +
            localizedDescription(error));
    }
    // 422 gives do-not-retry, 202 gives the delay read from the body, and 200 gives the
    // identifiers. Any other status becomes an error carrying its status text.
    switch (response.statusCode) {
        case 422:
            return BackendIdentifiers::doNotRetry();
        case 202:
            // A body that cannot be read becomes an error case instead of leaving the method as an
            // exception.
            try {
                return BackendIdentifiers::retryAfter(
                    readBody(response, BackendIdentifiers::RetryAfter::fromJson).retryAfter);
            } catch (const std::exception& error) {
                return BackendIdentifiers::error(
                    std::string("[Backend Module] parse retry parametr. Error:  ") + error.what());
            }
        case 200:
            try {
                return BackendIdentifiers::identifiers(
                    readBody(response, BackendIdentifiers::Identifiers::fromJson));
            } catch (const std::exception& error) {
                return BackendIdentifiers::error(std::string("[Backend Module] parse identifiers. Error:  ") +
                                                 error.what());
            }
        default:
            return BackendIdentifiers::error("[Backend Module] identifiers, unknown status code " +
                                             response.statusText());
    }
}

SendAnalyticsResult BackendRepository::sendAnalytics(
    const std::string& appId, const BackendMessage& message,
    const std::optional<std::string>& requestIdentifier) const {
    std::unique_ptr<RequestProtocol> request;
    try {
        // Only the building of the request is guarded here. The built request is sent below.
        request = makeRequest(kReportPath, appId, message, requestIdentifier);
    } catch (const std::exception& error) {
        const std::string text = localizedDescription(error);
        Logger::writeLog(ZQBLogLevel::error,
                         "[Backend Module] Can't create a send report request. Error: " + text);
        return SendAnalyticsResult::failure(ZQBError(text));
    }
    const Response response = request->send();
    // Any status but 200 is a failure carrying the status text.
    if (response.statusCode == 200) {
        return SendAnalyticsResult::success();
    }
    return SendAnalyticsResult::failure(
        ZQBError("[Backend Module] Failed to send Report, status code: " + response.statusText()));
}

ZQBVerifyResponse BackendRepository::sendVerifyReceipt(const std::string& appId,
                                                       const BackendMessage& message) const {
    // Shared by a failed build or send and by an unreadable body: both are logged and answer
    // internalError.
    const auto cannotCreate = [](const std::exception& error) {
        Logger::writeLog(ZQBLogLevel::error,
                         "[Backend Module] Can't create a request for receipt verification. Error: " +
                             localizedDescription(error));
        return VerifyResponseFactory::make(ZQBReceiptStatus::internalError);
    };
    Response response;
    try {
        response = makeRequest(kVerifyPath, appId, message, std::nullopt)->send();
    } catch (const std::exception& error) {
        return cannotCreate(error);
    }
    // A status other than 200 answers serverError; no body is read in that case.
    if (response.statusCode != 200) {
        Logger::writeLog(ZQBLogLevel::error,
                         "[Backend Module] Failed to send a receipt, status code: " + response.statusText());
        return VerifyResponseFactory::make(ZQBReceiptStatus::serverError);
    }
    ReceiptResult result;
    try {
        result = readBody(response, ReceiptResult::fromJson);
    } catch (const std::exception& error) {
        return cannotCreate(error);
    }
    // A status that is absent, or a raw value that is not a case, answers internalError. The
    // verification result is still passed on.
    const std::optional<ZQBReceiptStatus> status =
        result.status ? ZQBReceiptStatusFromRawValue(*result.status) : std::nullopt;
    if (!status) {
        Logger::writeLog(ZQBLogLevel::error, "[Backend Module] Can't parse verification data");
        return VerifyResponseFactory::make(ZQBReceiptStatus::internalError,
                                           std::move(result.verificationResult));
    }
    ZQBVerifyResponse verified = VerifyResponseFactory::make(*status, std::move(result.verificationResult));
    Logger::writeLog(ZQBLogLevel::info,
                     "[Backend Module] Receipt verification result: \n\t" + verified.description());
    return verified;
}

std::optional<MessagingConfig> BackendRepository::requestMessagingConfig(
    const std::string& appId, const BackendMessage& message) const {
    Response response;
    try {
        response = makeRequest(kMessagingPath, appId, message, std::nullopt)->send();
    } catch (const std::exception& error) {
        Logger::writeLog(
            ZQBLogLevel::error,
            "[Backend Module] Can't create messaging config request. Error: " + localizedDescription(error));
        return std::nullopt;
    }
    // A missing answer is only logged at debug level; the body check below still decides the
    // result.
    if (response.withoutAnswer) {
        Logger::writeLog(ZQBLogLevel::debug, "[Backend Module] Failed to get push categories, status code: " +
                                                 response.statusText());
    }
    // No body answers nothing, without an attempt to parse.
    if (!response.data) {
        return std::nullopt;
    }
    try {
        // A body that cannot be read also answers nothing, and nothing is logged for it.
        return readBody(response, MessagingConfig::fromAnswer);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zqb
