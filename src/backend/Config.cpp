/*
 * Builds the analytics configuration from the gateway's JSON and writes it back as JSON.
 * `fromJson` reads each member through a `WireReader`, so a required member that is missing, null
 * or of the wrong type throws `WireDecodingError` with its path. `decode` first parses text with
 * `WireReader::parse`. `toJson` always writes the seven required members and writes each optional
 * one only when it is set, so a configuration read and written again keeps its absent members
 * absent. `defaulConfiguration` hands out one shared default that is built once.
 */
#include "backend/Config.hpp"

#include "backend/WireReader.hpp"
#include "host/Clock.hpp"

namespace zqb {

// The static is built on the first call only. The clock passed then dates `serverTime`; clocks
// passed on later calls are ignored, so every caller gets the same object with the same
// `serverTime`.
const Config& Config::defaulConfiguration(const host::ClockProtocol& clock) {
    // Never destroyed: queues may still read it while the process exits.
    static const Config* value = [&clock] {
        auto* config = new Config();
        config->serverTime = host::millisecondsSince1970(clock);
        config->currencyAggregationTimeout = 360000;
        config->sbsConfigVersion = 0;
        return config;
    }();
    return *value;
}

Config Config::fromJson(const nlohmann::ordered_json& json) {
    const WireReader reader(json);
    Config config;
    config.timeForRequest = reader.requiredInt64("timeForRequest");
    config.countForRequest = reader.requiredInt64("countForRequest");
    config.eventParamsCount = reader.requiredInt64("eventParamsCount");
    config.sessionTimeout = reader.requiredInt64("sessionTimeout");
    config.serverTime = reader.requiredInt64("serverTime");
    config.aliveTimeout = reader.requiredInt64("aliveTimeout");
    config.userCounting = reader.requiredBool("userCounting");
    config.currencyAggregationTimeout = reader.optionalInt64("currencyAggregationTimeout");
    // When "sbsBundles" is present and not null, it must be an array and each element must be a
    // string. An element of any other type fails with a path such as ["sbsBundles", "Index 2"].
    if (const auto* bundles = reader.optional("sbsBundles")) {
        std::vector<std::string> list;
        const auto& array = reader.array("sbsBundles", *bundles);
        for (std::size_t i = 0; i < array.size(); ++i) {
            list.push_back(WireReader::stringAt(array[i], reader.pathTo("sbsBundles", i)));
        }
        config.sbsBundles = std::move(list);
    }
    // An optional member that is missing or null stays `nullopt`, but one that is present with the
    // wrong type still throws.
    config.sbsConfigVersion = reader.optionalInt64("sbsConfigVersion");
    if (const auto* exclude = reader.optional("exclude")) {
        config.exclude = ExcludeEvents::fromJson(*exclude, reader.pathTo("exclude"));
    }
    if (const auto* properties = reader.optional("userProperties")) {
        config.userProperties = BackendUserProperties::fromJson(*properties, reader.pathTo("userProperties"));
    }
    return config;
}

Config Config::decode(std::string_view text) {
    return fromJson(*WireReader::parse(text));
}

// `ordered_json` keeps insertion order, so the written text lists the members in the order of
// these assignments.
nlohmann::ordered_json Config::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["timeForRequest"] = timeForRequest;
    json["countForRequest"] = countForRequest;
    json["eventParamsCount"] = eventParamsCount;
    json["sessionTimeout"] = sessionTimeout;
    json["serverTime"] = serverTime;
    json["aliveTimeout"] = aliveTimeout;
    json["userCounting"] = userCounting;
    if (currencyAggregationTimeout) {
        json["currencyAggregationTimeout"] = *currencyAggregationTimeout;
    }
    if (sbsBundles) {
        json["sbsBundles"] = *sbsBundles;
    }
    if (sbsConfigVersion) {
        json["sbsConfigVersion"] = *sbsConfigVersion;
    }
    if (exclude) {
        json["exclude"] = exclude->toJson();
    }
    if (userProperties) {
        json["userProperties"] = userProperties->toJson();
    }
    return json;
}

// nlohmann's conversions find this function by argument-dependent lookup, so a `Config` can be
// assigned directly to an `ordered_json`.
void to_json(nlohmann::ordered_json& json, const Config& config) {
    json = config.toJson();
}

}  // namespace zqb
