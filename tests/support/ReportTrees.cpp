/*
 * Turns report bodies and packages into JSON trees that tests can compare. Each package's fields
 * come in a fixed order, with absent texts as null. Each stored event text is parsed back into an
 * object. A body tree walks its reports, then each report's packages. Nothing here throws: an
 * unreadable event becomes an empty object, and a failed write falls back to "[]", nullopt or an
 * error text.
 */
#include "support/ReportTrees.hpp"

#include "model/AnyCodable.hpp"
#include "model/JsonText.hpp"

#include <exception>

namespace zqb::test {
namespace {

using Json = nlohmann::ordered_json;

Json textOrNull(const std::optional<std::string>& text) {
    // Null rather than left out, so every package tree has the same keys.
    return text.has_value() ? Json(*text) : Json();
}

Json eventTree(const std::string& text) {
    Json read;
    try {
        // The text goes through `AnyCodable` and back. A parse failure or a non-object result
        // gives {}, so one bad event does not lose the whole tree.
        read = AnyCodable::fromJson(*JsonText::parse(text)).toJson();
    } catch (const std::exception&) {
        return Json::object();
    }
    return read.is_object() ? read : Json::object();
}

Json bodyTree(const Reports& body) {
    Json reports = Json::array();
    for (const auto& report : body.reports) {
        // Null reports are skipped, so the array can be shorter than `body.reports`.
        if (report == nullptr) {
            continue;
        }
        Json packages = Json::array();
        for (const auto& package : report->packagesOrRead()) {
            packages.push_back(packageTree(package));
        }
        reports.push_back(Json{{"packages", std::move(packages)}});
    }
    return Json{{"reports", std::move(reports)}};
}

}  // namespace

Json packageTree(const Package& package) {
    Json events = Json::array();
    // An absent events list gives an empty array.
    for (const auto& text : package.events.value_or(std::vector<std::string>{})) {
        events.push_back(eventTree(text));
    }
    return Json{{"language", textOrNull(package.language)},
                {"appVersion", textOrNull(package.appVersion)},
                {"appBuildVersion", textOrNull(package.appBuildVersion)},
                {"sdkVersion", package.sdkVersion},
                {"sdkCodeVersion", package.sdkCodeVersion},
                {"bundle", textOrNull(package.bundle)},
                {"engine", package.engine},
                {"events", std::move(events)}};
}

std::string treePackagesText(const std::vector<Package>& packages) {
    Json trees = Json::array();
    for (const auto& package : packages) {
        trees.push_back(packageTree(package));
    }
    try {
        return JsonText::write(trees);
    } catch (const std::exception&) {
        return "[]";
    }
}

std::optional<std::string> treeBody(const Reports& body) {
    try {
        return JsonText::write(bodyTree(body));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string treeBodyPretty(const Reports& body) {
    try {
        return JsonText::write(bodyTree(body), JsonText::Style::pretty);
    } catch (const std::exception&) {
        return "Error in getting prettyJson";
    }
}

}  // namespace zqb::test
