/*
 * Turns each user-card call into a queued operation that runs later on the income queue. Writes
 * first measure what their captured arguments hold and go through `enqueue`, which counts that
 * size against the queue's bound and skips the body once the logic is gone; reads use
 * `addOperation` and always answer their completion. Set and increment share one path (`change`
 * plus `validateChanges`) and differ only in the service member they call. The service pointer is
 * the one piece of state shared across threads, so it is read and replaced only under `mutex_`,
 * and a read returns a counted copy.
 */
#include "logic/PeopleLogic.hpp"

#include "foundation/HeapBytes.hpp"
#include "foundation/QueueManager.hpp"
#include "foundation/TextUtils.hpp"
#include "model/AnyCodable.hpp"
#include "services/PeopleServiceProtocol.hpp"
#include "validation/Validator.hpp"

#include <algorithm>
#include <utility>

namespace zqb {
namespace {

// Every exclusion check in this file uses this code, so one configured list governs set,
// increment, reserved set and unset alike.
constexpr const char* kPeopleCode = "pl";

// Also used directly as the predicate of `std::erase_if` in `unset`, so it must keep taking a
// single key string.
bool isExcluded(const std::string& key) {
    return Validator::isExcluded(kPeopleCode, AnyCodable(key));
}

// Compares letters by their ASCII lower case only: the reserved names are ASCII letters without a "k", and
// no other code point lower-cases (or is canonically equivalent) to one of them, so this is exactly a
// comparison of the Unicode lower-cased key.
bool spells(std::string_view key, std::string_view name) {
    // Only bytes 'A' to 'Z' change: bytes of multi-byte UTF-8 sequences are 0x80 or above and pass
    // through unchanged.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The projection applies to `key` alone, as the second range keeps the default identity
    // projection, so "AgE" matches only a name written "age"; ranges of different lengths never
    // match.
    return std::ranges::equal(key, name, {}, lower);
}

// The reserved key the key spells in any case, if any.
std::optional<PeopleReservedKeys> reservedKey(std::string_view key) {
    // Cases are tried in their declared order and the first one the key spells is returned.
    for (const PeopleReservedKeys reserved : PeopleReservedKeysAllCases) {
        if (spells(key, rawValue(reserved))) {
            return reserved;
        }
    }
    return std::nullopt;
}

}  // namespace

// The queue is held by reference, so it has to outlive this logic and every operation it queues.
PeopleLogic::PeopleLogic(InitializationCheck validateInitialization, QueueManager& incomeQueue)
    : validateInitialization_(std::move(validateInitialization)), incomeQueue_(incomeQueue) {}

std::shared_ptr<PeopleServiceProtocol> PeopleLogic::peopleService() const {
    // Returning a copy keeps the service alive for the caller's use even if `setPeopleService`
    // replaces it meanwhile.
    std::lock_guard lock(mutex_);
    return peopleService_;
}

void PeopleLogic::setPeopleService(std::shared_ptr<PeopleServiceProtocol> peopleService) {
    std::lock_guard lock(mutex_);
    peopleService_.swap(peopleService);
    // A replaced service is released after the lock.
}

// Example: "AGE" becomes the reserved key's raw value, while "score" is returned unchanged.
std::string PeopleLogic::reservedKeyMapping(const std::string& key) {
    const auto reserved = reservedKey(key);
    return reserved ? std::string(rawValue(*reserved)) : key;
}

template <typename Body>
void PeopleLogic::enqueue(Body body, std::size_t heapBytes, QueueBound::Admission admission) {
    // A call the income queue's bound refuses is counted there and reported by the queue.
    incomeQueue_.offerOperation(
        [weak = weak_from_this(), body = std::move(body)]() mutable {
            // The lock either keeps the logic alive for the whole body or fails; when it fails the
            // body is dropped without a call.
            if (const auto self = weak.lock()) {
                body(*self);
            }
        },
        heapBytes, admission);
}

std::optional<PeopleValidatorRules::SetArguments> PeopleLogic::validateChanges(
    const std::string& key, const PeopleValueType& value, const std::string& methodName) const {
    // Checked first, so a call made before initialisation logs only the not-initialised error and
    // no rule errors.
    if (!validateInitialization_(methodName)) {
        return std::nullopt;
    }
    // Control characters are stripped before matching, so the reserved lookup and the set rule
    // both see the stripped key.
    const std::string cleanKey = text::removeControlCharacters(key);
    const auto reserved = reservedKey(cleanKey);
    // A reserved key must first pass its own type rule; the general set rule runs only after it.
    if (reserved && !PeopleValidatorRules::validateReservedValueType(methodName, *reserved, value)) {
        return std::nullopt;
    }
    // A reserved key reaches the set rule in its canonical spelling, so "Age" and "age" end up
    // stored under one key.
    auto validated = PeopleValidatorRules::validateSet(
        methodName, reserved ? std::string(rawValue(*reserved)) : cleanKey, value);
    // Exclusion is tested on the key the set rule returns, which may differ from the key that was
    // passed in.
    if (!validated || isExcluded(validated->key)) {
        return std::nullopt;
    }
    return validated;
}

void PeopleLogic::setReservedValue(std::string key, PeopleValueType value, std::string methodName) {
    // Measured before the arguments are moved into the capture; afterwards they would be empty and
    // count nothing.
    const std::size_t held = heapBytes(key, value, methodName);
    enqueue(
        [key = std::move(key), value = std::move(value),
         methodName = std::move(methodName)](const PeopleLogic& logic) {
            // The key is used exactly as given: no control-character stripping, no reserved
            // mapping and no reserved-type check.
            if (!logic.validateInitialization_(methodName)) {
                return;
            }
            const auto validated = PeopleValidatorRules::validateSet(methodName, key, value);
            if (!validated || isExcluded(validated->key)) {
                return;
            }
            // With no service set yet, the validated call is dropped.
            if (const auto service = logic.peopleService()) {
                service->setValue(validated->key, validated->value);
            }
        },
        held);
}

void PeopleLogic::setValue(std::string key, PeopleValueType value, std::string methodName) {
    // `setValue` and `increment` differ only in the service member pointer they pass to `change`.
    change(std::move(key), std::move(value), std::move(methodName), &PeopleServiceProtocol::setValue);
}

void PeopleLogic::increment(std::string key, PeopleValueType value, std::string methodName) {
    change(std::move(key), std::move(value), std::move(methodName), &PeopleServiceProtocol::increment);
}

void PeopleLogic::change(std::string key, PeopleValueType value, std::string methodName, Change operation) {
    // Measured before the moves below, for the same reason as in `setReservedValue`.
    const std::size_t held = heapBytes(key, value, methodName);
    enqueue(
        [key = std::move(key), value = std::move(value), methodName = std::move(methodName),
         operation](const PeopleLogic& logic) {
            // Validation runs when the operation runs, not when the call is made, so
            // initialisation is judged at that later point.
            const auto validated = logic.validateChanges(key, value, methodName);
            const auto service = logic.peopleService();
            if (validated && service) {
                ((*service).*operation)(validated->key, validated->value);
            }
        },
        held);
}

void PeopleLogic::getValue(std::string key, ValueCompletion completion, std::string methodName) {
    // An empty completion becomes a no-op, so the code below can call it on every path without
    // checking.
    if (!completion) {
        completion = [](std::optional<PeopleValueType>) {};
    }
    // Unlike the writes, this uses `addOperation` with no byte count or admission, so a read is
    // not measured against the bound.
    incomeQueue_.addOperation([weak = weak_from_this(), key = std::move(key),
                               completion = std::move(completion), methodName = std::move(methodName)] {
        // A logic released meanwhile still answers: the caller may be waiting for it.
        if (const auto self = weak.lock()) {
            self->serveGetValue(key, completion, methodName);
        } else {
            completion(std::nullopt);
        }
    });
}

void PeopleLogic::serveGetValue(const std::string& key, const ValueCompletion& completion,
                                const std::string& methodName) const {
    // Every refusal in this function answers `nullopt`, so the caller gets a reply even when
    // nothing is read.
    if (!validateInitialization_(methodName)) {
        completion(std::nullopt);
        return;
    }
    // The key is mapped only after `validateKey` accepts it; this path does not strip control
    // characters or check exclusion.
    const auto validated = PeopleValidatorRules::validateKey(methodName, key);
    const auto service = peopleService();
    if (!validated || !service) {
        completion(std::nullopt);
        return;
    }
    service->getValue(reservedKeyMapping(*validated), completion);
}

void PeopleLogic::unset(std::vector<std::string> properties, std::string methodName) {
    // Counts every property string and the method name, measured before they are moved into the
    // capture.
    const std::size_t held = heapBytes(properties, methodName);
    enqueue(
        [properties = std::move(properties), methodName = std::move(methodName)](const PeopleLogic& logic) {
            if (!logic.validateInitialization_(methodName)) {
                return;
            }
            std::vector<std::string> mapped;
            mapped.reserve(properties.size());
            for (const std::string& key : properties) {
                // Each key is stripped of control characters and then mapped, so `unset` reaches
                // the same stored key that `setValue` wrote.
                mapped.push_back(reservedKeyMapping(text::removeControlCharacters(key)));
            }
            auto validated = PeopleValidatorRules::validateUnset(methodName, mapped);
            if (!validated) {
                return;
            }
            // Excluded keys are removed after the unset rule has run; if every key is removed, the
            // service is not called at all.
            std::erase_if(*validated, isExcluded);
            const auto service = logic.peopleService();
            if (!validated->empty() && service) {
                service->unset(*validated);
            }
        },
        held);
}

// Who the user is is never refused for room: the next events would go to the previous user.
void PeopleLogic::clearUser(std::string methodName) {
    const std::size_t held = heapBytes(methodName);
    // Admitted regardless of the bound, and still skipped when the logic is gone or the SDK is not
    // initialised.
    enqueue(
        [methodName = std::move(methodName)](const PeopleLogic& logic) {
            if (!logic.validateInitialization_(methodName)) {
                return;
            }
            if (const auto service = logic.peopleService()) {
                service->clearUser();
            }
        },
        held, QueueBound::Admission::always);
}

}  // namespace zqb
