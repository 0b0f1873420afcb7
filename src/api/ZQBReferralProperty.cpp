#include <ZQBAnalytics/ZQBReferralProperty.hpp>

#include "api/PublicCall.hpp"
#include "foundation/TextUtils.hpp"

#include <utility>

ZQBReferralProperty::ZQBReferralProperty(std::string name) : name_(std::move(name)) {
    // Kept as given when it cannot be repaired for want of memory; its normal form is then the name itself,
    // or, with no memory even for that copy, empty.
    zqb::api::valueCall("ZQBReferralProperty", [this] {
        std::string repaired = zqb::text::repairUtf8(name_);
        canonicalName_ = zqb::text::nfc(repaired);
        name_ = std::move(repaired);
    });
    if (canonicalName_.empty() && !name_.empty()) {
        zqb::api::valueCall("ZQBReferralProperty", [this] { canonicalName_ = name_; });
    }
}

std::string ZQBReferralProperty::description() const {
    return zqb::api::valueAnswer<std::string>("description", [this] { return "name: " + name_; });
}

// The five keys are never destroyed: queued referrals compare with them on the income queue, which the
// exit may still let run after the statics of the process have begun to be destroyed.
const ZQBReferralProperty& ZQBReferralProperty::source() {
    static const ZQBReferralProperty& property = *new ZQBReferralProperty("source");
    return property;
}

const ZQBReferralProperty& ZQBReferralProperty::campaign() {
    static const ZQBReferralProperty& property = *new ZQBReferralProperty("campaign");
    return property;
}

const ZQBReferralProperty& ZQBReferralProperty::content() {
    static const ZQBReferralProperty& property = *new ZQBReferralProperty("content");
    return property;
}

const ZQBReferralProperty& ZQBReferralProperty::medium() {
    static const ZQBReferralProperty& property = *new ZQBReferralProperty("medium");
    return property;
}

const ZQBReferralProperty& ZQBReferralProperty::term() {
    static const ZQBReferralProperty& property = *new ZQBReferralProperty("term");
    return property;
}

namespace {
// Made as the library is loaded: a host that names one later finds it made, with no allocation to fail.
[[maybe_unused]] const bool propertiesMade =
    (ZQBReferralProperty::source(), ZQBReferralProperty::campaign(), ZQBReferralProperty::content(),
     ZQBReferralProperty::medium(), ZQBReferralProperty::term(), true);
}  // namespace
