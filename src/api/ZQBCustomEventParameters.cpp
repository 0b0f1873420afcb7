/*
 * A bounded set of typed custom event parameters, kept as a vector of entries sorted by stored
 * key. Every add overload ends in addParameter. That method refuses new entries past the current
 * limit, repairs the key, and matches keys by their NFC form, so composed and decomposed spellings
 * update one entry. Otherwise it inserts at the sorted position. getAllParameters and describe
 * read the entries in that order.
 */
#include <ZQBAnalytics/ZQBCustomEventParameters.hpp>

#include "api/PublicCall.hpp"
#include "foundation/Logger.hpp"
#include "foundation/TextUtils.hpp"
#include "validation/CustomEventParamsLimit.hpp"

#include <algorithm>

namespace {
// A set's members work in a forked child as well: they take none of the library's locks.
constexpr const char* kAdd = "add(_:_:)";
}  // namespace

void ZQBCustomEventParameters::add(std::string_view key, bool value) {
    zqb::api::valueCall(kAdd, [&] { addParameter(key, value); });
}

void ZQBCustomEventParameters::add(std::string_view key, int64_t value) {
    zqb::api::valueCall(kAdd, [&] { addParameter(key, value); });
}

void ZQBCustomEventParameters::add(std::string_view key, double value) {
    zqb::api::valueCall(kAdd, [&] { addParameter(key, value); });
}

void ZQBCustomEventParameters::add(std::string_view key, std::string_view value) {
    // String values are repaired here; the key is repaired inside addParameter.
    zqb::api::valueCall(kAdd, [&] { addParameter(key, zqb::text::repairUtf8(value)); });
}

void ZQBCustomEventParameters::addParameter(std::string_view key, Value value) {
    // The limit is read again on every add, not stored in the set.
    const int64_t limit = zqb::CustomEventParamsLimit::current();
    // The size check comes before the key lookup, so a full set also refuses to replace an
    // existing key's value. With a limit of 2 and keys a and b, adding a again only logs.
    if (static_cast<int64_t>(entries_.size()) >= limit) {
        zqb::Logger::writeLog(ZQBLogLevel::error, "[CustomEventParameters] Limit of [" +
                                                      std::to_string(limit) +
                                                      "] is reached when adding a new parameter");
        return;
    }
    std::string storedKey = zqb::text::repairUtf8(key);
    // An ASCII key is its own normal form.
    std::string canonical;
    // canonical stays empty when the key is ASCII or already in NFC, so it is stored only when it
    // differs from the key, and lookups fall back to the key.
    if (!zqb::text::isAscii(storedKey)) {
        canonical = zqb::text::nfc(storedKey);
        if (canonical == storedKey) {
            canonical.clear();
        }
    }
    const std::string_view wanted =
        canonical.empty() ? std::string_view(storedKey) : std::string_view(canonical);
    // This is a linear scan over normal forms. A match replaces the value but keeps the first
    // spelling of the key.
    for (auto& entry : entries_) {
        const std::string_view held = entry.canonical.empty() ? entry.key : entry.canonical;
        if (held == wanted) {
            entry.value = std::move(value);
            return;
        }
    }
    if (entries_.empty()) {
        entries_.reserve(4);
    }
    // Hosts often add keys in order: the new entry then goes at the end, and nothing moves.
    const auto at = entries_.empty() || entries_.back().key < storedKey
                        ? entries_.end()
                        : std::lower_bound(entries_.begin(), entries_.end(), storedKey,
                                           [](const Entry& entry, const std::string& wanted) {
                                               return entry.key < wanted;
                                           });
    // Stored keys stay sorted and distinct, so getAllParameters' hint at the map's end is always
    // the right place.
    entries_.insert(at, Entry{std::move(storedKey), std::move(value), std::move(canonical)});
}

std::map<std::string, ZQBCustomEventParameters::Value> ZQBCustomEventParameters::getAllParameters() const {
    return zqb::api::valueAnswer<std::map<std::string, Value>>("getAllParameters()", [this] {
        std::map<std::string, Value> all;
        for (const auto& entry : entries_) {
            // The hint at the end holds because entries_ is already sorted by key.
            all.emplace_hint(all.end(), entry.key, entry.value);
        }
        return all;
    });
}

std::string ZQBCustomEventParameters::description() const {
    return zqb::api::valueAnswer<std::string>("description", [this] { return describe(); });
}

std::string ZQBCustomEventParameters::describe() const {
    std::string out;
    // Entries are joined by newlines as "key: k value: v". For example, a=true and n=3 give "key:
    // a value: true\nkey: n value: 3".
    for (const auto& entry : entries_) {
        if (!out.empty()) {
            out += '\n';
        }
        out += "key: ";
        out += entry.key;
        out += " value: ";
        std::visit(
            [&out](const auto& held) {
                using T = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<T, bool>) {
                    out += held ? "true" : "false";
                } else if constexpr (std::is_same_v<T, int64_t>) {
                    out += std::to_string(held);
                } else if constexpr (std::is_same_v<T, double>) {
                    out += zqb::text::doubleDescription(held);
                } else {
                    out += held;
                }
            },
            entry.value);
    }
    return out;
}
