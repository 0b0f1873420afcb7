/*
 * Builds the result of an identification exchange, which holds exactly one of four cases:
 * identifiers, a retry delay, an error text, or do-not-retry. Each factory sets the case together
 * with its single payload. Reading from JSON goes through WireReader, and writing goes through
 * to_json overloads that emit only the keys that hold values.
 */
#include "backend/BackendIdentifiers.hpp"

#include "backend/WireReader.hpp"

namespace zqb {

// Joins the fields that are present, each on its own tab-indented line. When none is present, it
// answers the fixed text "Empty failed".
std::string BackendIdentifiers::Identifiers::description() const {
    std::string text;
    if (vorantelId) {
        text += "\tvorantelId: " + std::to_string(*vorantelId);
    }
    if (crossPlatformVorantelId) {
        text += "\n\tcrossPlatformVorantelId: " + std::to_string(*crossPlatformVorantelId);
    }
    if (vorantelIdTimestamp) {
        text += "\n\tvorantelIdTimestamp: " + std::to_string(*vorantelIdTimestamp);
    }
    return text.empty() ? "Empty failed" : text;
}

BackendIdentifiers::Identifiers BackendIdentifiers::Identifiers::fromJson(
    const nlohmann::ordered_json& json) {
    const WireReader reader(json);
    Identifiers identifiers;
    identifiers.vorantelId = reader.optionalInt64("vorantelId");
    identifiers.crossPlatformVorantelId = reader.optionalInt64("crossPlatformVorantelId");
    identifiers.vorantelIdTimestamp = reader.optionalInt64("vorantelIdTimestamp");
    return identifiers;
}

BackendIdentifiers::RetryAfter BackendIdentifiers::RetryAfter::fromJson(const nlohmann::ordered_json& json) {
    // Any exception from this read is turned into an error case by the repository's 202 branch.
    return RetryAfter{WireReader(json).requiredInt64("retryAfter")};
}

BackendIdentifiers BackendIdentifiers::identifiers(Identifiers value) {
    // Only the member for this case is set; the others keep their defaults.
    BackendIdentifiers result(Case::identifiers);
    result.identifiers_ = value;
    return result;
}

BackendIdentifiers BackendIdentifiers::retryAfter(int64_t milliseconds) {
    BackendIdentifiers result(Case::retryAfter);
    result.retryAfter_ = milliseconds;
    return result;
}

BackendIdentifiers BackendIdentifiers::error(std::string message) {
    BackendIdentifiers result(Case::error);
    result.error_ = std::move(message);
    return result;
}

BackendIdentifiers BackendIdentifiers::doNotRetry() {
    return BackendIdentifiers(Case::doNotRetry);
}

std::optional<int64_t> BackendIdentifiers::retryAfterValue() const {
    // Answers the delay only for the retryAfter case; every other case answers nothing.
    return case_ == Case::retryAfter ? std::optional<int64_t>(retryAfter_) : std::nullopt;
}

void to_json(nlohmann::ordered_json& json, const BackendIdentifiers::Identifiers& identifiers) {
    // Starts from an empty object, so an Identifiers with no fields writes {} rather than JSON
    // null.
    json = nlohmann::ordered_json::object();
    if (identifiers.vorantelId) {
        json["vorantelId"] = *identifiers.vorantelId;
    }
    if (identifiers.crossPlatformVorantelId) {
        json["crossPlatformVorantelId"] = *identifiers.crossPlatformVorantelId;
    }
    if (identifiers.vorantelIdTimestamp) {
        json["vorantelIdTimestamp"] = *identifiers.vorantelIdTimestamp;
    }
}

void to_json(nlohmann::ordered_json& json, const BackendIdentifiers::RetryAfter& retryAfter) {
    // Not from a list of pairs: the pairs would be trees destroyed with an allocation.
    json = nlohmann::ordered_json::object();
    json["retryAfter"] = retryAfter.retryAfter;
}

void to_json(nlohmann::ordered_json& json, const BackendIdentifiers::Attempt& attempt) {
    json = nlohmann::ordered_json::object();
    json["attempt"] = attempt.attempt;
}

}  // namespace zqb
