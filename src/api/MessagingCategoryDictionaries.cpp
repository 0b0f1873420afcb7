/*
 * Turns each messaging category into a JSON object by writing it as JSON text and parsing that
 * back, one entry per category in input order.
 */
#include "api/MessagingCategoryDictionaries.hpp"

#include "foundation/JsonParse.hpp"
#include "model/JsonText.hpp"

namespace zqb {

std::vector<nlohmann::json> messagingCategoryDictionaries(const std::vector<MessagingCategory>& categories) {
    std::vector<nlohmann::json> dictionaries;
    dictionaries.reserve(categories.size());
    for (const auto& category : categories) {
        // Stays empty when no text comes out or the text parses to a non-object.
        auto dictionary = nlohmann::json::object();
        if (const auto text = toJSONData(category)) {
            auto parsed = JsonParse::plain<nlohmann::json>(*text, JsonParse::Invalid::discard);
            if (parsed->is_object()) {
                dictionary = std::move(*parsed);
            }
        }
        dictionaries.push_back(std::move(dictionary));
    }
    return dictionaries;
}

}  // namespace zqb
