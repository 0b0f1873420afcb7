/*
 * Setters and text form for finish-progression parameters. The spent and earned maps are stored
 * with their keys repaired, and description is built by the local form made from this object.
 */
#include <ZQBAnalytics/ZQBFinishProgressionEventParameters.hpp>

#include "api/PublicCall.hpp"
#include "foundation/TextUtils.hpp"
#include "model/ZQBFinishProgressionEventParametersLocal.hpp"

namespace {

std::map<std::string, int64_t> repairedKeys(std::map<std::string, int64_t> resources) {
    // A first pass checks validity, so a map whose keys are all valid is returned as moved in,
    // with no rebuild. Only otherwise is a new map built, and keys that repair to the same text
    // keep the value that comes later in key order.
    bool valid = true;
    for (const auto& entry : resources) {
        valid = valid && zqb::text::isValidUtf8(entry.first);
    }
    if (valid) {
        return resources;
    }
    std::map<std::string, int64_t> repaired;
    for (auto& [name, amount] : resources) {
        repaired.insert_or_assign(zqb::text::repairUtf8(name), amount);
    }
    return repaired;
}

}  // namespace

void ZQBFinishProgressionEventParameters::setSpent(std::map<std::string, int64_t> spent) {
    zqb::api::valueCall("setSpent", [&] { spent_ = repairedKeys(std::move(spent)); });
}

void ZQBFinishProgressionEventParameters::setEarned(std::map<std::string, int64_t> earned) {
    zqb::api::valueCall("setEarned", [&] { earned_ = repairedKeys(std::move(earned)); });
}

std::string ZQBFinishProgressionEventParameters::description() const {
    return zqb::api::valueAnswer<std::string>("description", [this] {
        return zqb::ZQBFinishProgressionEventParametersLocal::from(*this).description();
    });
}
