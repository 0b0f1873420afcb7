/*
 * Turns the wrapped value into JSON text, compact for sending or pretty for logs. Each function
 * catches every exception and answers nullopt or a fixed error text instead.
 */
#include "network/AnyEncodable.hpp"

#include "model/JsonText.hpp"

namespace zqb {

std::optional<std::string> AnyEncodable::toJSONData() const noexcept {
    try {
        // A value that already holds its text is answered as is, without building a tree.
        if (auto text = value_->text()) {
            return text;
        }
        auto json = toJson();
        const JsonReleasedOnExit released(json);
        return JsonText::write(json);
    } catch (...) {
        return std::nullopt;
    }
}

std::string AnyEncodable::toPrettyJson() const noexcept {
    try {
        auto json = toJson();
        const JsonReleasedOnExit released(json);
        return JsonText::write(json, JsonText::Style::pretty);
    } catch (...) {
        return "Error in getting prettyJson";
    }
}

}  // namespace zqb
