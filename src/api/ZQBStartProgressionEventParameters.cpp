/*
 * Sets the fields of the start-progression parameters and describes them through the internal
 * Local model built from them.
 */
#include <ZQBAnalytics/ZQBStartProgressionEventParameters.hpp>

#include "api/PublicCall.hpp"
#include "foundation/TextUtils.hpp"
#include "model/ZQBStartProgressionEventParametersLocal.hpp"

void ZQBStartProgressionEventParameters::setDifficulty(int64_t difficulty) {
    difficulty_ = difficulty;
}

void ZQBStartProgressionEventParameters::setSource(std::optional<std::string> source) {
    zqb::api::valueCall("setSource", [&] {
        if (source) {
            // Only a present source is repaired; an empty optional clears source_.
            source = zqb::text::repairUtf8(*source);
        }
        source_ = std::move(source);
    });
}

std::string ZQBStartProgressionEventParameters::description() const {
    return zqb::api::valueAnswer<std::string>("description", [this] {
        return zqb::ZQBStartProgressionEventParametersLocal::from(*this).description();
    });
}
