/*
 * Public static entry points of the analytics library. Each member runs its work inside
 * libraryCall, libraryQuery or libraryAnswer under a public name, passes host texts through
 * repairUtf8 (or a RepairedText view when they are already valid), and converts public model types
 * into local copies. Most members then forward through a ProxyCall, which borrows the shared core
 * for the call and reaches its AnalyticsProxy. Queries wrap the completion handler with guarded,
 * hand it to the proxy, and give libraryQuery a default answer. initialize starts the core and
 * then prepares the HTTP client, and the test hooks touch the shared core before they read or
 * write the backend test URLs.
 */
#include <ZQBAnalytics/ZQBAnalytics.hpp>

#include "api/CustomEventParametersCopy.hpp"
#include "api/GuardedHandler.hpp"
#include "api/PublicCall.hpp"
#include "api/StoreObjectsCopy.hpp"
#include "core/AnalyticsProxy.hpp"
#include "core/Core.hpp"
#include "database/SQLiteProvider.hpp"
#include "foundation/Logger.hpp"
#include "foundation/TextUtils.hpp"
#include "host/AtomicFile.hpp"
#include "host/Environment.hpp"
#include "model/ZQBAnalyticsConfigurationLocal.hpp"
#include "model/ZQBFinishProgressionEventParametersLocal.hpp"
#include "model/ZQBSocialNetworkLocal.hpp"
#include "model/ZQBStartProgressionEventParametersLocal.hpp"
#include "network/BackendConfigUrl.hpp"
#include "platform/IdentifierCollector.hpp"
#include "validation/ArgumentText.hpp"
#include "validation/Validator.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>

namespace {

using zqb::guarded;
using zqb::api::libraryAnswer;
using zqb::api::libraryCall;
using zqb::api::libraryQuery;
using zqb::text::repairUtf8;

// A text as the library keeps it: valid UTF-8 as it is, without a copy; else repaired.
class RepairedText {
public:
    // view_ first points at the caller's text. Only when that text is not valid UTF-8 is repaired_
    // filled and view_ moved onto it, so view() is valid only while this object lives. In
    // customEvent the temporary lasts until its full expression ends, which covers the proxy call.
    explicit RepairedText(std::string_view text) : view_(text) {
        if (!zqb::text::isValidUtf8(text)) {
            repaired_ = repairUtf8(text);
            view_ = repaired_;
        }
    }
    // Copying is deleted because a copied view_ would still point into the source's repaired_,
    // which dies with the source.
    RepairedText(const RepairedText&) = delete;
    RepairedText& operator=(const RepairedText&) = delete;
    std::string_view view() const { return view_; }

private:
    std::string repaired_;
    std::string_view view_;
};

// The HTTP client is set up on the host's thread before `initialize` returns: a host may return from `main`
// at any moment after that, and the exit must find the set-up done. It follows the queuing of the start-up,
// which opens the database on the income queue meanwhile and reaches for the HTTP session only after that.
// The set-up runs once: had a library thread begun it first, this call waits until it is done.
void prepareHttpClient() {
    // The returned session is discarded; only the effect of creating it matters here.
    zqb::host::Environment::shared().httpSession();
}

// A start dropped for want of memory would lose every later call of the process, and a refused allocation
// seldom comes twice in a row: the start, which a failure leaves as if it had not been made, is tried once
// more at once before the call is dropped. The HTTP client is made on first use if not here.
void initializeLibrary(const std::string& applicationKey,
                       const std::optional<zqb::ZQBAnalyticsConfigurationLocal>& configuration) {
    try {
        zqb::Core::shared()->initialize(applicationKey, configuration);
    } catch (const std::bad_alloc&) {
        // This is the second and last try: a bad_alloc thrown here leaves initializeLibrary and
        // reaches libraryCall.
        zqb::Core::shared()->initialize(applicationKey, configuration);
    }
    // Only bad_alloc is caught around the set-up, and it is dropped because the start has already
    // succeeded. Any other exception from the set-up reaches libraryCall.
    try {
        prepareHttpClient();
    } catch (const std::bad_alloc&) {
    }
}

// Every forwarding member starts here: the shared core (created when absent) and its proxy, borrowed for
// the whole call (a destroy running meanwhile waits for it). Each forwarding call only queues work.
class ProxyCall {
public:
    // The pointer is valid only while this ProxyCall holds the borrow, so use it within the
    // expression that made it, as in proxy()->call(...).
    zqb::AnalyticsProxy* operator->() const { return core_->analyticsProxy().get(); }

private:
    friend ProxyCall proxy();
    // The constructor is private, so proxy() is the only way to make a ProxyCall from scratch.
    ProxyCall() : core_(zqb::Core::borrowShared()) {}
    zqb::Core::Borrowed core_;
};

ProxyCall proxy() {
    return ProxyCall();
}

// Each key goes through repairUtf8 and each value is copied unchanged; an empty map gives an empty
// IntMap.
zqb::IntMap repaired(const ZQBAnalytics::Balances& balances) {
    zqb::IntMap copy;
    for (const auto& [key, value] : balances) {
        // Two keys that differ only in their invalid bytes become one; the later value stays, as for any
        // keys the rules find equal.
        copy.insert_or_assign(repairUtf8(key), value);
    }
    return copy;
}

// An absent value stays nullopt instead of being turned into text.
std::optional<std::string> repaired(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    return repairUtf8(*value);
}

}  // namespace

// ---- Start-up --------------------------------------------------------------------------------------------

void ZQBAnalytics::initialize(std::string_view applicationKey,
                              const ZQBAnalyticsConfiguration& configuration) {
    // The public configuration is converted to its local form here; the one-argument overload
    // passes nullopt in its place.
    libraryCall("Initialize", [&] {
        initializeLibrary(repairUtf8(applicationKey),
                          zqb::ZQBAnalyticsConfigurationLocal::from(configuration));
    });
}

void ZQBAnalytics::initialize(std::string_view applicationKey) {
    libraryCall("Initialize", [&] { initializeLibrary(repairUtf8(applicationKey), std::nullopt); });
}

// ---- Log -------------------------------------------------------------------------------------------------

ZQBLogLevel ZQBAnalytics::logLevel() {
    // This reads straight from Logger, outside any libraryCall wrapper.
    return zqb::Logger::logLevel();
}

void ZQBAnalytics::setLogLevel(ZQBLogLevel level) {
    // Checked here, on the caller's thread, where the level is set.
    libraryCall("setLogLevel(_:)", [&] {
        // ZQBLogLevel::unknown is dropped silently before the validator is asked. Any other value
        // is set only when validCase accepts it.
        if (level != ZQBLogLevel::unknown &&
            zqb::Validator::validCase("setLogLevel(_:)", "The log level argument value", level)) {
            zqb::Logger::setLogLevel(level);
        }
    });
}

std::function<void(const std::string&)> ZQBAnalytics::loggerMessageClosure() {
    // When the answer cannot be produced, the caller gets an empty std::function, so test it
    // before calling it.
    return libraryAnswer<std::function<void(const std::string&)>>(
        "loggerMessageClosure", [] { return zqb::Logger::loggerMessageClosure(); },
        [] { return std::function<void(const std::string&)>(); });
}

void ZQBAnalytics::setLoggerMessageClosure(std::function<void(const std::string&)> closure) {
    libraryCall("setLoggerMessageClosure", [&] { zqb::Logger::setLoggerMessageClosure(std::move(closure)); });
}

// ---- Queries ---------------------------------------------------------------------------------------------

void ZQBAnalytics::getDeviceId(StringHandler completionHandler) {
    // libraryQuery answers an empty string when the request cannot be made. Otherwise the guarded
    // handler is queued on the proxy and called later with the id.
    libraryQuery("getDeviceId(_:)", completionHandler, std::string(), [](auto handler) {
        proxy()->getDeviceId(guarded<std::string>(std::move(handler), "getDeviceId(completionHandler:)"));
    });
}

void ZQBAnalytics::getSDKVersion(StringHandler completionHandler) {
    libraryQuery("getSDKVersion(_:)", completionHandler, std::string(), [](auto handler) {
        proxy()->getSDKVersion(guarded<std::string>(std::move(handler), "getSDKVersion(completionHandler:)"));
    });
}

void ZQBAnalytics::getTrackingAvailability(BoolHandler completionHandler) {
    libraryQuery("getTrackingAvailability(_:)", completionHandler, false, [](auto handler) {
        proxy()->getTrackingAvailability(
            guarded<bool>(std::move(handler), "getTrackingAvailability(completionHandler:)"));
    });
}

void ZQBAnalytics::getUserId(StringHandler completionHandler) {
    libraryQuery("getUserId(_:)", completionHandler, std::string(), [](auto handler) {
        proxy()->getUserId(guarded<std::string>(std::move(handler), "getUserId(completionHandler:)"));
    });
}

void ZQBAnalytics::getCurrentLevel(LevelHandler completionHandler) {
    // The fallback level is 1, not 0.
    libraryQuery("getCurrentLevel(_:)", completionHandler, int64_t{1}, [](auto handler) {
        proxy()->getCurrentLevel(guarded<int64_t>(std::move(handler), "getCurrentLevel(completionHandler:)"));
    });
}

void ZQBAnalytics::isRestoreTransactionHistoryRequired(BoolHandler completionHandler) {
    libraryQuery("isRestoreTransactionHistoryRequired(_:)", completionHandler, false, [](auto handler) {
        proxy()->isRestoreTransactionHistoryRequired(
            guarded<bool>(std::move(handler), "isRestoreTransactionHistoryRequired(completionHandler:)"));
    });
}

// ---- Users and tracking ----------------------------------------------------------------------------------

void ZQBAnalytics::setTrackingAvailability(bool value) {
    libraryCall("setTrackingAvailability(_:)", [&] { proxy()->setTrackingAvailability(value); });
}

void ZQBAnalytics::setUserId(std::string_view userId) {
    // Only what its rule reads of the text is copied: an identifier of megabytes takes no more.
    libraryCall("setUserId(_:)", [&] { proxy()->setUserId(zqb::argument::heldUntilChecked(userId)); });
}

void ZQBAnalytics::replace(std::string_view fromUserId, std::string_view toUserId) {
    libraryCall("replaceUserId(_:_:)", [&] {
        // Both ids are passed through heldUntilChecked, as in setUserId, rather than repaired in
        // full.
        proxy()->replaceUserId(zqb::argument::heldUntilChecked(fromUserId),
                               zqb::argument::heldUntilChecked(toUserId));
    });
}

void ZQBAnalytics::setCurrentLevel(int64_t currentLevel) {
    libraryCall("setCurrentLevel(_:)", [&] { proxy()->setCurrentLevel(currentLevel); });
}

// ---- Levels and balances ---------------------------------------------------------------------------------

void ZQBAnalytics::levelUp(int64_t level) {
    // Without balances an empty map is passed, so both overloads reach the same proxy call.
    libraryCall("levelUp(_:_:)", [&] { proxy()->levelUp(level, {}); });
}

void ZQBAnalytics::levelUp(int64_t level, const Balances& balances) {
    libraryCall("levelUp(_:_:)", [&] { proxy()->levelUp(level, repaired(balances)); });
}

void ZQBAnalytics::currentBalance(const Balances& balance) {
    libraryCall("currentBalance(_:)", [&] { proxy()->currentBalance(repaired(balance)); });
}

// ---- Events ----------------------------------------------------------------------------------------------

void ZQBAnalytics::customEvent(std::string_view eventName) {
    // With no parameters an empty FlatParameters is sent.
    libraryCall("customEvent(_:_:)",
                [&] { proxy()->customEventFlat(RepairedText(eventName).view(), zqb::FlatParameters()); });
}

void ZQBAnalytics::customEvent(std::string_view eventName, const ZQBCustomEventParameters& parameters) {
    // The set's texts were repaired when they were added.
    libraryCall("customEvent(_:_:)", [&] {
        proxy()->customEventFlat(RepairedText(eventName).view(), zqb::customEventParametersCopy(parameters));
    });
}

void ZQBAnalytics::sendBufferedEvents() {
    libraryCall("sendBufferedEvents()", [] { proxy()->sendBufferedEvents(); });
}

void ZQBAnalytics::virtualCurrencyPayment(std::string_view purchaseId, std::string_view purchaseType,
                                          int64_t purchaseAmount, int64_t purchasePrice,
                                          std::string_view purchaseCurrency) {
    libraryCall("virtualCurrencyPayment(_:_:_:_:)", [&] {
        // The single currency and price become a one-entry resource map, so both overloads reach
        // the same proxy call. For example, currency "gold" with price 50 becomes {{"gold", 50}}.
        proxy()->virtualCurrencyPayment(repairUtf8(purchaseId), repairUtf8(purchaseType), purchaseAmount,
                                        {{repairUtf8(purchaseCurrency), purchasePrice}});
    });
}

void ZQBAnalytics::virtualCurrencyPayment(std::string_view purchaseId, std::string_view purchaseType,
                                          int64_t purchaseAmount, const Balances& resources) {
    libraryCall("virtualCurrencyPayment(_:_:_:_:)", [&] {
        proxy()->virtualCurrencyPayment(repairUtf8(purchaseId), repairUtf8(purchaseType), purchaseAmount,
                                        repaired(resources));
    });
}

void ZQBAnalytics::currencyAccrual(std::string_view currencyName, int64_t currencyAmount,
                                   std::string_view source, ZQBAccrualType accrualType) {
    libraryCall("currencyAccrual(_:_:_:_:)", [&] {
        proxy()->currencyAccrual(repairUtf8(currencyName), currencyAmount, repairUtf8(source), accrualType);
    });
}

void ZQBAnalytics::startProgressionEvent(std::string_view eventName) {
    libraryCall("startProgressionEvent(_:_:)", [&] {
        // An empty local parameter set stands for no parameters.
        proxy()->startProgressionEvent(repairUtf8(eventName), zqb::ZQBStartProgressionEventParametersLocal{});
    });
}

void ZQBAnalytics::startProgressionEvent(std::string_view eventName,
                                         const ZQBStartProgressionEventParameters& parameters) {
    libraryCall("startProgressionEvent(_:_:)", [&] {
        proxy()->startProgressionEvent(repairUtf8(eventName),
                                       zqb::ZQBStartProgressionEventParametersLocal::from(parameters));
    });
}

void ZQBAnalytics::finishProgressionEvent(std::string_view eventName) {
    libraryCall("finishProgressionEvent(_:_:)", [&] {
        // Without parameters, the fixed local set {true, 0, {}, {}} is sent rather than one
        // converted from a default public object.
        proxy()->finishProgressionEvent(repairUtf8(eventName),
                                        zqb::ZQBFinishProgressionEventParametersLocal{true, 0, {}, {}});
    });
}

void ZQBAnalytics::finishProgressionEvent(std::string_view eventName,
                                          const ZQBFinishProgressionEventParameters& parameters) {
    libraryCall("finishProgressionEvent(_:_:)", [&] {
        proxy()->finishProgressionEvent(repairUtf8(eventName),
                                        zqb::ZQBFinishProgressionEventParametersLocal::from(parameters));
    });
}

void ZQBAnalytics::realCurrencyPayment(std::string_view orderId, double price, std::string_view productId,
                                       std::string_view currencyCode) {
    libraryCall("realCurrencyPayment(_:_:_:_:)", [&] {
        proxy()->realCurrencyPayment(repairUtf8(orderId), price, repairUtf8(productId),
                                     repairUtf8(currencyCode));
    });
}

void ZQBAnalytics::subscriptionHistory(const std::vector<ZQBStoreTransaction>& transactions) {
    libraryCall("subscriptionHistory(_:)", [&] {
        // Transactions are copied into host form in their given order. reserve avoids regrowth,
        // and an empty input still forwards an empty history.
        std::vector<zqb::host::PaymentTransaction> copies;
        copies.reserve(transactions.size());
        for (const auto& transaction : transactions) {
            copies.push_back(zqb::paymentTransactionCopy(transaction));
        }
        proxy()->subscriptionHistory(std::move(copies));
    });
}

void ZQBAnalytics::subscriptionPayment(const ZQBStoreTransaction& transaction,
                                       const ZQBStoreProduct& product) {
    libraryCall("subscriptionPayment(_:_:)", [&] {
        proxy()->subscriptionPayment(zqb::paymentTransactionCopy(transaction),
                                     zqb::storeProductCopy(product));
    });
}

void ZQBAnalytics::socialNetworkConnect(const ZQBSocialNetwork& socialNetwork) {
    libraryCall("socialNetworkConnect(_:)",
                [&] { proxy()->socialNetworkConnect(zqb::ZQBSocialNetworkLocal::from(socialNetwork)); });
}

void ZQBAnalytics::socialNetworkPost(const ZQBSocialNetwork& socialNetwork, std::string_view reason) {
    libraryCall("socialNetworkPost(_:_:)", [&] {
        proxy()->socialNetworkPost(zqb::ZQBSocialNetworkLocal::from(socialNetwork), repairUtf8(reason));
    });
}

void ZQBAnalytics::tutorial(int64_t step) {
    libraryCall("tutorial(_:)", [&] { proxy()->tutorial(step); });
}

void ZQBAnalytics::referrer(const ReferralData& utmData) {
    libraryCall("referrer(_:)", [&] {
        // Only the values are repaired; the property keys are copied as given.
        zqb::AnalyticsProtocol::ReferralData copy;
        for (const auto& [property, value] : utmData) {
            copy.insert_or_assign(property, repairUtf8(value));
        }
        proxy()->referrer(std::move(copy));
    });
}

void ZQBAnalytics::adImpression(std::string_view network, double revenue,
                                const std::optional<std::string>& placement,
                                const std::optional<std::string>& unit) {
    libraryCall("adImpression(_:_:_:_:)", [&] {
        // placement and unit stay absent when the caller gives none.
        proxy()->adImpression(repairUtf8(network), revenue, repaired(placement), repaired(unit));
    });
}

// ---- Identifiers listener --------------------------------------------------------------------------------

void ZQBAnalytics::setIdentifiersListener(std::shared_ptr<ZQBIdentifiersListener> listener) {
    libraryCall("setIdentifiersListener(_:)", [&] {
        // Unlike the forwarding members, this goes through Core::shared() to the observer instead
        // of a ProxyCall borrow.
        zqb::Core::shared()->analyticsObserver()->addIdentifiersListener(std::move(listener));
    });
}

// ---- Test and maintenance hooks --------------------------------------------------------------------------

void ZQBAnalytics::testLogs() {
    libraryCall("testLogs()", [] {
        // One fixed message is written per level, from error down to debug.
        zqb::Logger::writeLog(ZQBLogLevel::error, "this is error message");
        zqb::Logger::writeLog(ZQBLogLevel::warning, "this is warning message");
        zqb::Logger::writeLog(ZQBLogLevel::info, "this is info message");
        zqb::Logger::writeLog(ZQBLogLevel::debug, "this is debug message");
    });
}

void ZQBAnalytics::setTestProxyUrl(std::string_view url) {
    libraryCall("setTestProxyUrl(_:)", [&] {
        // The call is made only so the core exists before the URL is set; its result is unused.
        zqb::Core::shared();
        zqb::BackendConfigUrl::setTestProxyUrl(repairUtf8(url));
    });
}

void ZQBAnalytics::getTestProxyUrl(StringHandler urlHandler) {
    libraryQuery("getTestProxyUrl(_:)", urlHandler, std::string(), [](const StringHandler& handler) {
        zqb::Core::shared();
        const std::string url = zqb::BackendConfigUrl::testProxyUrl();
        // The URL is read into a local first. The handler is then called at once on this thread
        // instead of being queued.
        guarded<const std::string&>(handler, "getTestProxyUrl(_:)")(url);
    });
}

void ZQBAnalytics::setTestCustomUrl(std::string_view url) {
    libraryCall("setTestCustomUrl(_:)", [&] {
        zqb::Core::shared();
        zqb::BackendConfigUrl::setTestCustomUrl(repairUtf8(url));
    });
}

void ZQBAnalytics::getTestCustomUrl(StringHandler urlHandler) {
    libraryQuery("getTestCustomUrl(_:)", urlHandler, std::string(), [](const StringHandler& handler) {
        zqb::Core::shared();
        const std::string url = zqb::BackendConfigUrl::testCustomUrl();
        guarded<const std::string&>(handler, "getTestCustomUrl(_:)")(url);
    });
}

std::string ZQBAnalytics::sdkFolderPath() {
    // A folder that cannot be made (its name, or a parent's, is taken by a file) holds no database either.
    return libraryAnswer<std::string>(
        "sdkFolderPath()",
        [] {
            // If folderPath gives no folder, or the folder cannot be made, the fixed text
            // "fileMessagerError" is returned. That same text is the fallback answer.
            const auto folder = zqb::SQLiteProvider::folderPath(*zqb::host::Environment::shared().files());
            return folder && zqb::host::AtomicFile::canMakeDirectory(*folder) ? folder->string()
                                                                              : "fileMessagerError";
        },
        [] { return std::string("fileMessagerError"); });
}

void ZQBAnalytics::clearKeychain() {
    // This deletes the identifiers IdentifierCollector saved, using the shared environment.
    libraryCall("clearKeychain()",
                [] { zqb::IdentifierCollector::deleteSavedIdentifiers(zqb::host::Environment::shared()); });
}
