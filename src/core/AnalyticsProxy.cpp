/*
 * Serves as the public entry point of the analytics API. Each call copies its arguments on the
 * caller's thread, mostly into pooled texts and flat parameter lists, counts their heap bytes and
 * queues a `QueuedCall` on the income queue. When the call runs there, it validates and cleans the
 * arguments, looks up exclusions and hands the result to the installed `AnalyticsProtocol` logic
 * under `retry_`. Queries go through `enqueueQuery`, which always answers the completion and uses
 * a fallback value when no logic is installed or the proxy is gone. The logic pointer is shared
 * under `mutex_` and can be swapped at any time. Build the proxy only through `make`: its deleter
 * queues the deletion behind the pending calls, because those calls hold the proxy by raw address.
 */
#include "core/AnalyticsProxy.hpp"

#include "foundation/HeapBytes.hpp"
#include "foundation/Logger.hpp"
#include "foundation/PooledText.hpp"
#include "foundation/QueueManager.hpp"
#include "validation/ArgumentText.hpp"
#include "validation/CustomEventParamsLimit.hpp"
#include "validation/Validator.hpp"
#include "validation/ValidatorRules.hpp"

#include <limits>
#include <utility>

namespace zqb {
namespace {

constexpr int64_t kMaxLevel = 2147483646;
constexpr int64_t kMinTutorialStep = -2;
constexpr int64_t kMaxTutorialStep = 2147483647;
constexpr int64_t kBalanceKeyLength = 24;
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// The logic of a proxy that is still there, or nothing after the not-initialised message.
std::shared_ptr<AnalyticsProtocol> initializedLogic(const std::weak_ptr<AnalyticsProxy>& weak,
                                                    const char* method) {
    // A released proxy gives back nothing without logging, so a query queued before release still
    // gets its fallback quietly.
    const auto proxy = weak.lock();
    if (!proxy) {
        return nullptr;
    }
    auto logic = proxy->analyticsLogic();
    if (!logic) {
        // `validateInitialization` reads the logic again, so when a logic has been installed in
        // the meantime it logs nothing, yet this function still returns the earlier empty pointer.
        proxy->validateInitialization(method);
    }
    return logic;
}

// The identifiers are taken at the bound: each waits with no more than its rule reads of it, however long a
// text the host passed.
void holdUntilChecked(std::string& id) {
    // Only identifiers longer than `argument::heldWholeBytes` are replaced with what
    // `argument::heldUntilChecked` returns; shorter ones wait whole.
    if (id.size() > argument::heldWholeBytes) {
        id = argument::heldUntilChecked(id);
    }
}

// What a call holds while it waits comes from memory the library owns: its texts and dictionaries are copied
// there on the caller's thread, and made again where the call runs (see `LibraryMemory`).
std::optional<PooledText> pooled(const std::optional<std::string>& text) {
    return text ? std::optional<PooledText>(PooledText(*text)) : std::nullopt;
}

// This converts back to `std::string` only when the call runs, because the validators and the
// logic take standard strings.
std::optional<std::string> unpooled(const std::optional<PooledText>& text) {
    return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

// A progression event's parameters as they wait.
struct PooledStart {
    std::optional<int64_t> difficulty;
    std::optional<PooledText> source;

    // Rebuilds the host-side parameter struct from the pooled source at run time; `difficulty` is
    // kept unchanged.
    ZQBStartProgressionEventParametersLocal local() const { return {difficulty, unpooled(source)}; }
    std::size_t heapBytes() const { return zqb::heapBytes(source); }
};

struct PooledFinish {
    bool successfulCompletion = false;
    int64_t duration = 0;
    FlatParameters spent;
    FlatParameters earned;

    // The spent and earned maps wait in flat form and are expanded back to integer maps by
    // `integers()` only when validation needs them.
    ZQBFinishProgressionEventParametersLocal local() const {
        return {successfulCompletion, duration, spent.integers(), earned.integers()};
    }
    std::size_t heapBytes() const { return zqb::heapBytes(spent, earned); }
};

void checkedCustomEvent(AnalyticsProtocol& logic, std::string_view name, const AnyCodableMap& parameters) {
    // Validation comes first, so an invalid name never reaches the exclusion lookup and is
    // reported by the rules instead.
    auto validated = ValidatorRules::validateCustomEvent(name, parameters);
    if (!validated) {
        return;
    }
    // Exclusions list the names as the host reports them, before cleaning.
    if (Validator::isExcluded("ce", AnyCodable(std::string(name)))) {
        return;
    }
    logic.customEvent(std::move(validated->name), std::move(validated->params));
}

}  // namespace

// Returns a copy of the shared pointer taken under the lock, so the caller keeps that logic alive
// even if `setAnalyticsLogic` replaces it straight after.
std::shared_ptr<AnalyticsProtocol> AnalyticsProxy::analyticsLogic() const {
    std::lock_guard lock(mutex_);
    return analyticsLogic_;
}

void AnalyticsProxy::setAnalyticsLogic(std::shared_ptr<AnalyticsProtocol> logic) {
    std::lock_guard lock(mutex_);
    // After the swap, `logic` holds the previous instance, which is destroyed when the function
    // returns, so its destructor runs without `mutex_` held.
    analyticsLogic_.swap(logic);
    // A replaced logic is released after the lock.
}

bool AnalyticsProxy::validateInitialization(const std::string& methodName) const {
    if (analyticsLogic()) {
        return true;
    }
    // The error names the public method, for example "getDeviceId(_:)", so the host can tell which
    // call came too early.
    Logger::writeLog(
        ZQBLogLevel::error,
        "In the " + methodName + " method an error has occurred: The SDK is not initialized yet!");
    return false;
}

// Runs directly on the caller's thread rather than through the income queue, and does nothing when
// no logic is installed.
void AnalyticsProxy::stopSDK() {
    if (const auto logic = analyticsLogic()) {
        logic->stopSDK();
    }
}

// Reads the limit directly without consulting the logic, so it answers even before initialisation.
int64_t AnalyticsProxy::getCustomEventParamsCount() {
    return CustomEventParamsLimit::current();
}

// A public call as it waits in the income queue: what `enqueue` queues.
template <typename Body>
struct AnalyticsProxy::QueuedCall {
    // Alive until this operation has run: its deletion is queued behind it.
    AnalyticsProxy* proxy;
    // The public method's name, used only in the not-initialised message.
    const char* method;
    Body body;

    void operator()() {
        // The acquire load pairs with the release store in `make`'s deleter, so a call that was
        // queued before release but runs afterwards returns without touching the logic.
        if (proxy->released_.load(std::memory_order_acquire)) {
            return;
        }
        if (const auto logic = proxy->analyticsLogic()) {
            // `retry_.run` may run the body again, so each body must leave its captures intact and
            // move only the values it built itself.
            proxy->retry_.run([&] { body(*logic); });
        } else {
            // Without a logic the call is dropped after the error is logged; it is not kept for a
            // later initialisation.
            proxy->validateInitialization(method);
        }
    }
};

namespace {
// The last operation of a released proxy's queue that names it.
struct DeferredDelete {
    // The proxy is deleted when the queue destroys this operation, which is why its body does
    // nothing.
    std::unique_ptr<AnalyticsProxy> proxy;
    void operator()() const {}
};
}  // namespace

std::shared_ptr<AnalyticsProxy> AnalyticsProxy::make(QueueManager& incomeQueue) {
    // The calls queued from here on name the proxy by address, and its deletion is queued behind them: no
    // cancellation may drop it ahead of the call that runs.
    incomeQueue.refuseCancellation();
    // The custom deleter runs when the last shared owner lets go. From then on, queued calls see
    // `released_` and skip their bodies, and the proxy itself lives on until the deferred
    // operation is destroyed.
    return std::shared_ptr<AnalyticsProxy>(new AnalyticsProxy(incomeQueue), [](AnalyticsProxy* proxy) {
        proxy->released_.store(true, std::memory_order_release);
        QueueManager& queue = proxy->incomeQueue_;
        // Ownership passes to the operation before it is queued, so the proxy has exactly one
        // owner from here on.
        DeferredDelete deferred{std::unique_ptr<AnalyticsProxy>(proxy)};
        try {
            queue.addOperation(std::move(deferred));
        } catch (...) {
            // No memory for the operation: the proxy is left behind rather than deleted under the operations
            // that still name it.
            [[maybe_unused]] AnalyticsProxy* const leaked = deferred.proxy.release();
        }
    });
}

// The call holds the proxy as a raw `this`; it stays valid because the deleter queues the deletion
// behind every call already in the queue.
template <typename Body>
void AnalyticsProxy::enqueue(const char* method, Body body, std::size_t heapBytes,
                             QueueBound::Admission admission) {
    // A call the queue's bound refuses is counted there and reported by the queue.
    incomeQueue_.offerOperation(QueuedCall<Body>{this, method, std::move(body)}, heapBytes, admission);
}

template <typename T>
void AnalyticsProxy::enqueueQuery(const char* method, std::function<void(T)> completion, T fallback,
                                  void (AnalyticsProtocol::*operation)(std::function<void(T)>)) {
    // An empty completion is replaced with one that does nothing, so both the logic and the
    // fallback path can call it without checking.
    if (!completion) {
        completion = [](T) {};
    }
    // Unlike `enqueue`, queries capture a weak pointer and use `addOperation`, so they are never
    // refused by the queue's bound and always answer.
    incomeQueue_.addOperation([weak = weak_from_this(), method, completion = std::move(completion),
                               fallback = std::move(fallback), operation]() mutable {
        // A proxy released meanwhile still answers, silently: the caller may be waiting for it.
        if (const auto logic = initializedLogic(weak, method)) {
            ((*logic).*operation)(std::move(completion));
        } else {
            // The fallback is passed when the proxy is released or when no logic is installed.
            completion(std::move(fallback));
        }
    });
}

void AnalyticsProxy::getDeviceId(StringCompletion completion) {
    enqueueQuery<std::string>("getDeviceId(_:)", std::move(completion), "", &AnalyticsProtocol::getDeviceId);
}

void AnalyticsProxy::getSDKVersion(StringCompletion completion) {
    enqueueQuery<std::string>("getSDKVersion(_:)", std::move(completion), "",
                              &AnalyticsProtocol::getSDKVersion);
}

void AnalyticsProxy::getTrackingAvailability(BoolCompletion completion) {
    enqueueQuery<bool>("getTrackingAvailability(_:)", std::move(completion), false,
                       &AnalyticsProtocol::getTrackingAvailability);
}

void AnalyticsProxy::getUserId(StringCompletion completion) {
    enqueueQuery<std::string>("getUserId(_:)", std::move(completion), "", &AnalyticsProtocol::getUserId);
}

void AnalyticsProxy::getCurrentLevel(LevelCompletion completion) {
    // The fallback level is 1, the lowest level that `setCurrentLevel` accepts.
    enqueueQuery<int64_t>("getCurrentLevel(_:)", std::move(completion), 1,
                          &AnalyticsProtocol::getCurrentLevel);
}

void AnalyticsProxy::isRestoreTransactionHistoryRequired(BoolCompletion completion) {
    enqueueQuery<bool>("isRestoreTransactionHistoryRequired(_:)", std::move(completion), false,
                       &AnalyticsProtocol::isRestoreTransactionHistoryRequired);
}

// Consent and who the user is are never refused for room: an opt-out lost, or events filed under the
// previous user, would harm the host more than the few bytes they hold.
void AnalyticsProxy::setTrackingAvailability(bool value) {
    // A bool holds no heap memory, so 0 bytes are counted.
    enqueue(
        "setTrackingAvailability(_:)",
        [value](AnalyticsProtocol& logic) { logic.setTrackingAvailability(value); }, 0,
        QueueBound::Admission::always);
}

void AnalyticsProxy::setUserId(std::string userId) {
    // The identifier is trimmed before it is measured, so `held` counts what actually waits and
    // not what the host passed.
    holdUntilChecked(userId);
    const std::size_t held = heapBytes(userId);
    enqueue(
        "setUserId(_:)",
        [userId = std::move(userId)](AnalyticsProtocol& logic) {
            // Validation runs on the income queue, not on the caller's thread; a rejected
            // identifier cancels the call with a notice.
            auto validated = ValidatorRules::validateUserId("SetUserId", userId);
            if (!validated) {
                ValidatorRules::notifyThatMethodExecutionWasCanceled("SetUserId");
                return;
            }
            logic.setUserId(std::move(*validated));
        },
        held, QueueBound::Admission::always);
}

void AnalyticsProxy::replaceUserId(std::string prevUserId, std::string userId) {
    holdUntilChecked(prevUserId);
    holdUntilChecked(userId);
    const std::size_t held = heapBytes(prevUserId, userId);
    enqueue(
        "replaceUserId(_:_:)",
        [prevUserId = std::move(prevUserId), userId = std::move(userId)](AnalyticsProtocol& logic) {
            // Both identifiers are validated together, and a failure in either one cancels the
            // whole replacement.
            auto validated = ValidatorRules::validateReplaceUserId("replaceUserId", prevUserId, userId);
            if (!validated) {
                ValidatorRules::notifyThatMethodExecutionWasCanceled("replaceUserId");
                return;
            }
            logic.replaceUserId(std::move(validated->prevUserName), std::move(validated->userName));
        },
        held, QueueBound::Admission::always);
}

void AnalyticsProxy::setCurrentLevel(int64_t level) {
    enqueue("setCurrentLevel(_:)", [level](AnalyticsProtocol& logic) {
        // A level outside the interval from 1 to `kMaxLevel` is logged and the call is cancelled.
        if (!Validator::inInterval<int64_t>("SetCurrentLevel", "The level argument value", level, 1,
                                            kMaxLevel)) {
            ValidatorRules::notifyThatMethodExecutionWasCanceled("SetCurrentLevel");
            return;
        }
        logic.setCurrentLevel(level);
    });
}

void AnalyticsProxy::levelUp(int64_t level, IntMap balances) {
    // The balances wait as a flat list and are turned back into an integer map when the call runs.
    auto waiting = FlatParameters::ofIntegers(balances);
    const std::size_t held = heapBytes(waiting);
    enqueue(
        "levelUp(_:_:)",
        [level, balances = std::move(waiting)](AnalyticsProtocol& logic) {
            // The balances are checked (and their bad entries reported) even when the level cancels the call.
            const bool levelValid =
                Validator::inInterval<int64_t>("LevelUp", "The level argument value", level, 1, kMaxLevel);
            // Balance keys longer than `kBalanceKeyLength` (24) or values outside the full int64
            // range fall under the resource rule, which reports them.
            IntMap cleaned =
                ValidatorRules::validateResorces("LevelUp", "balances dictionary", balances.integers(),
                                                 kBalanceKeyLength, kInt64Min, kInt64Max);
            if (!levelValid) {
                ValidatorRules::notifyThatMethodExecutionWasCanceled("LevelUp");
                return;
            }
            // The exclusion is looked up only for a valid call, and with no value, so only a rule
            // that excludes "lu" as a whole applies.
            if (Validator::isExcluded("lu", std::nullopt)) {
                return;
            }
            logic.levelUp(level, std::move(cleaned));
        },
        held);
}

void AnalyticsProxy::currentBalance(IntMap balances) {
    auto waiting = FlatParameters::ofIntegers(balances);
    const std::size_t held = heapBytes(waiting);
    enqueue(
        "currentBalance(_:)",
        [balances = std::move(waiting)](AnalyticsProtocol& logic) {
            std::optional<IntMap> cleaned =
                ValidatorRules::validateResorces("CurrentBalance", "balances dictionary", balances.integers(),
                                                 kBalanceKeyLength, kInt64Min, kInt64Max);
            // A balance map that cleaning leaves null or empty cancels the call.
            if (!Validator::notNullOrEmpty("CurrentBalance", "The balance parameter value", cleaned)) {
                ValidatorRules::notifyThatMethodExecutionWasCanceled("CurrentBalance");
                return;
            }
            if (Validator::isExcluded("cb", std::nullopt)) {
                return;
            }
            logic.currentBalance(std::move(*cleaned));
        },
        held);
}

void AnalyticsProxy::customEvent(std::string name, AnyCodableMap parameters) {
    // Here the name and the parameters wait as the host passed them, unlike `customEventFlat`,
    // which pools them.
    const std::size_t held = heapBytes(name, parameters);
    enqueue(
        "customEvent(_:_:)",
        [name = std::move(name), parameters = std::move(parameters)](AnalyticsProtocol& logic) {
            checkedCustomEvent(logic, name, parameters);
        },
        held);
}

void AnalyticsProxy::customEventFlat(std::string_view name, FlatParameters parameters) {
    PooledText waiting(name);
    const std::size_t held = heapBytes(waiting, parameters);
    auto body = [name = std::move(waiting), parameters = std::move(parameters)](AnalyticsProtocol& logic) {
        // The flat parameters are expanded back into an `AnyCodableMap` only when the call runs.
        checkedCustomEvent(logic, name.view(), parameters.expand());
    };
    // The call hosts make most, often in bursts faster than the queue runs them: with a short name and a few
    // short parameters (held in the parameters' own room) it must fit one block of the pool's 192-byte class,
    // or every waiting call takes a block of 256.
    static_assert(QueueManager::nodeBytes<QueuedCall<decltype(body)>>() <= 192,
                  "a queued custom event outgrows its block class");
    enqueue("customEvent(_:_:)", std::move(body), held);
}

void AnalyticsProxy::sendBufferedEvents() {
    // No arguments are captured, so the default byte count and admission apply.
    enqueue("sendBufferedEvents()", [](AnalyticsProtocol& logic) { logic.sendBufferedEvents(); });
}

void AnalyticsProxy::virtualCurrencyPayment(std::string purchaseId, std::string purchaseType,
                                            int64_t purchaseAmount, IntMap resources) {
    PooledText id(purchaseId);
    PooledText type(purchaseType);
    auto waiting = FlatParameters::ofIntegers(resources);
    const std::size_t held = heapBytes(id, type, waiting);
    enqueue(
        "virtualCurrencyPayment(_:_:_:_:)",
        [purchaseId = std::move(id), purchaseType = std::move(type), purchaseAmount,
         resources = std::move(waiting)](AnalyticsProtocol& logic) {
            auto validated = ValidatorRules::validateVirtualCurrencyPayment(
                purchaseId.view(), purchaseType.view(), purchaseAmount, resources.integers());
            // Because `||` short-circuits, the exclusion is looked up only for a valid payment,
            // and it is keyed by the purchase id as the host passed it rather than by the cleaned
            // one.
            if (!validated || Validator::isExcluded("vp", AnyCodable(purchaseId.str()))) {
                return;
            }
            logic.virtualCurrencyPayment(std::move(validated->purchaseId), std::move(validated->purchaseType),
                                         validated->purchaseAmount, std::move(validated->resources));
        },
        held);
}

void AnalyticsProxy::currencyAccrual(std::string currencyName, int64_t currencyAmount, std::string source,
                                     ZQBAccrualType accrualType) {
    PooledText name(currencyName);
    PooledText from(source);
    const std::size_t held = heapBytes(name, from);
    enqueue(
        "currencyAccrual(_:_:_:_:)",
        [currencyName = std::move(name), currencyAmount, source = std::move(from),
         accrualType](AnalyticsProtocol& logic) {
            auto validated = ValidatorRules::validateCurrencyAccrual(currencyName.view(), currencyAmount,
                                                                     source.view(), accrualType);
            // The accrual's exclusion is keyed by its source, taken before cleaning.
            if (!validated || Validator::isExcluded("ca", AnyCodable(source.str()))) {
                return;
            }
            logic.currencyAccrual(std::move(validated->currencyName), validated->currencyAmount,
                                  std::move(validated->source), validated->accrualType);
        },
        held);
}

void AnalyticsProxy::startProgressionEvent(std::string eventName,
                                           ZQBStartProgressionEventParametersLocal parameters) {
    PooledText name(eventName);
    // The optional source is pooled only when it is present, so an absent source adds no heap
    // bytes.
    PooledStart waiting{parameters.difficulty, pooled(parameters.source)};
    const std::size_t held = heapBytes(name, waiting);
    enqueue(
        "startProgressionEvent(_:_:)",
        [eventName = std::move(name), parameters = std::move(waiting)](AnalyticsProtocol& logic) {
            auto validated =
                ValidatorRules::validateStartProgressionEvent(eventName.view(), parameters.local());
            if (!validated || Validator::isExcluded("pe", AnyCodable(eventName.str()))) {
                return;
            }
            logic.startProgressionEvent(std::move(validated->eventName), std::move(validated->parameters));
        },
        held);
}

void AnalyticsProxy::finishProgressionEvent(std::string eventName,
                                            ZQBFinishProgressionEventParametersLocal parameters) {
    PooledText name(eventName);
    // Both resource maps are flattened here; each is validated and cleaned only when the call
    // runs.
    PooledFinish waiting{parameters.successfulCompletion, parameters.duration,
                         FlatParameters::ofIntegers(parameters.spent),
                         FlatParameters::ofIntegers(parameters.earned)};
    const std::size_t held = heapBytes(name, waiting);
    enqueue(
        "finishProgressionEvent(_:_:)",
        [eventName = std::move(name), parameters = std::move(waiting)](AnalyticsProtocol& logic) {
            auto validated =
                ValidatorRules::validateFinishProgressionEvent(eventName.view(), parameters.local());
            if (!validated || Validator::isExcluded("pe", AnyCodable(eventName.str()))) {
                return;
            }
            logic.finishProgressionEvent(std::move(validated->eventName), std::move(validated->parameters));
        },
        held);
}

void AnalyticsProxy::realCurrencyPayment(std::string orderId, double price, std::string productId,
                                         std::string currencyCode) {
    PooledText order(orderId);
    PooledText product(productId);
    PooledText currency(currencyCode);
    const std::size_t held = heapBytes(order, product, currency);
    enqueue(
        "realCurrencyPayment(_:_:_:_:)",
        [orderId = std::move(order), price, productId = std::move(product),
         currencyCode = std::move(currency)](AnalyticsProtocol& logic) {
            auto validated = ValidatorRules::validateRealCurrencyPayment(
                orderId.view(), price, productId.view(), currencyCode.view());
            // Real payments are excluded as a whole, with no value to match.
            if (!validated || Validator::isExcluded("rp", std::nullopt)) {
                return;
            }
            logic.realCurrencyPayment(std::move(validated->orderId), validated->price,
                                      std::move(validated->productId), std::move(validated->currencyCode));
        },
        held);
}

void AnalyticsProxy::socialNetworkConnect(ZQBSocialNetworkLocal network) {
    PooledText waiting(network.name);
    const std::size_t held = heapBytes(waiting);
    enqueue(
        "socialNetworkConnect(_:)",
        [network = std::move(waiting)](AnalyticsProtocol& logic) {
            // The rule receives a network rebuilt from the pooled name and returns the cleaned
            // name, which is then used for both the exclusion and the logic.
            auto name = ValidatorRules::validateSocialNetworkConnect(ZQBSocialNetworkLocal{network.str()});
            if (!name || Validator::isExcluded("sc", AnyCodable(*name))) {
                return;
            }
            logic.socialNetworkConnect(ZQBSocialNetworkLocal{std::move(*name)});
        },
        held);
}

void AnalyticsProxy::socialNetworkPost(ZQBSocialNetworkLocal network, std::string reason) {
    PooledText name(network.name);
    PooledText why(reason);
    const std::size_t held = heapBytes(name, why);
    enqueue(
        "socialNetworkPost(_:_:)",
        [network = std::move(name), reason = std::move(why)](AnalyticsProtocol& logic) {
            auto validated = ValidatorRules::validateSocialNetworkPost(ZQBSocialNetworkLocal{network.str()},
                                                                       reason.view());
            // Unlike most events, this one matches its exclusion against the validated network
            // name rather than the raw one.
            if (!validated || Validator::isExcluded("sp", AnyCodable(validated->name))) {
                return;
            }
            logic.socialNetworkPost(ZQBSocialNetworkLocal{std::move(validated->name)},
                                    std::move(validated->reason));
        },
        held);
}

void AnalyticsProxy::tutorial(int64_t step) {
    enqueue("tutorial(_:)", [step](AnalyticsProtocol& logic) {
        // A step outside `kMinTutorialStep` to `kMaxTutorialStep` is logged and cancels the call;
        // otherwise the step value itself is matched against the "tr" exclusions.
        if (!Validator::inInterval<int64_t>("Tutorial", "The step argument value", step, kMinTutorialStep,
                                            kMaxTutorialStep)) {
            ValidatorRules::notifyThatMethodExecutionWasCanceled("Tutorial");
            return;
        }
        if (Validator::isExcluded("tr", AnyCodable(step))) {
            return;
        }
        logic.tutorial(step);
    });
}

void AnalyticsProxy::referrer(ReferralData utmData) {
    const std::size_t held = heapBytes(utmData);
    enqueue(
        "referrer(_:)",
        [utmData = std::move(utmData)](AnalyticsProtocol& logic) {
            // The referral data is checked only when the call runs; a rejected set is dropped
            // without being passed on.
            auto validated = ValidatorRules::validateReferrer(utmData);
            if (!validated || Validator::isExcluded("rf", std::nullopt)) {
                return;
            }
            logic.referrer(std::move(*validated));
        },
        held);
}

void AnalyticsProxy::subscriptionPayment(host::PaymentTransaction transaction,
                                         host::StoreProductTexts product) {
    const std::size_t held = heapBytes(transaction, product);
    // The body hands copies on: a call run again for want of memory finds its arguments whole.
    enqueue(
        "subscriptionPayment(_:_:)",
        [transaction = std::move(transaction), product = std::move(product)](AnalyticsProtocol& logic) {
            // This overload applies no argument rule, so the exclusion is the only check before
            // the transaction and product reach the logic.
            if (Validator::isExcluded("sbs", std::nullopt)) {
                return;
            }
            logic.subscriptionPayment(transaction, product);
        },
        held);
}

void AnalyticsProxy::subscriptionPayment(std::string productId, std::string transactionId) {
    // No byte count is passed for these two strings, so the default applies to this overload.
    enqueue(
        "subscriptionPayment(_:_:)", [productId = std::move(productId),
                                      transactionId = std::move(transactionId)](AnalyticsProtocol& logic) {
            // The exclusion is looked up first: an excluded payment is dropped without the rule's messages.
            if (Validator::isExcluded("sbs", std::nullopt)) {
                return;
            }
            auto validated = ValidatorRules::validateSubscriptionPayment(productId, transactionId);
            if (!validated) {
                return;
            }
            logic.subscriptionPayment(std::move(validated->productId), std::move(validated->transactionId));
        });
}

void AnalyticsProxy::subscriptionHistory(std::vector<host::PaymentTransaction> transactions) {
    const std::size_t held = heapBytes(transactions);
    enqueue(
        "subscriptionHistory(_:)",
        [transactions = std::move(transactions)](AnalyticsProtocol& logic) {
            // The transactions are passed on without validation; only the "sbsr" exclusion can
            // drop them.
            if (Validator::isExcluded("sbsr", std::nullopt)) {
                return;
            }
            logic.subscriptionHistory(transactions);
        },
        held);
}

void AnalyticsProxy::subscriptionHistory(SubscriptionHistory history) {
    const std::size_t held = heapBytes(history);
    enqueue(
        "subscriptionHistory(_:)",
        [history = std::move(history)](AnalyticsProtocol& logic) {
            // Like the transaction-list overload, the history goes to the logic unchecked unless
            // "sbsr" is excluded.
            if (Validator::isExcluded("sbsr", std::nullopt)) {
                return;
            }
            logic.subscriptionHistory(history);
        },
        held);
}

void AnalyticsProxy::adImpression(std::string network, double revenue, std::optional<std::string> placement,
                                  std::optional<std::string> unit) {
    PooledText name(network);
    // The placement and the unit are pooled only when they are present; an absent one stays absent
    // through validation.
    auto where = pooled(placement);
    auto which = pooled(unit);
    const std::size_t held = heapBytes(name, where, which);
    enqueue(
        "adImpression(_:_:_:_:)",
        [network = std::move(name), revenue, placement = std::move(where),
         unit = std::move(which)](AnalyticsProtocol& logic) {
            auto validated = ValidatorRules::validateAdImpression(network.view(), revenue,
                                                                  unpooled(placement), unpooled(unit));
            if (!validated || Validator::isExcluded("adrv", std::nullopt)) {
                return;
            }
            logic.adImpression(std::move(validated->network), validated->revenue,
                               std::move(validated->placement), std::move(validated->unit));
        },
        held);
}

}  // namespace zqb
