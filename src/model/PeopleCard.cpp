/*
 * Reads a people card from its database row and turns its list of changed keys into one stored
 * text and back. fromRow needs the id, user id and JSON columns and fills the card's properties
 * from that JSON. changedKeysText writes the keys joined by commas when that reads back unchanged,
 * and a JSON array otherwise. changedKeysFromText accepts either form, so a stored text of each
 * kind reads back to the list it was written from.
 */
#include "model/PeopleCard.hpp"

#include "foundation/JsonParse.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zqb {
namespace {

// Splits on every comma with no trimming: "a,,b" gives "a", "" and "b", and an empty text gives
// one empty part.
std::vector<std::string> splitAtCommas(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

// Columns 0 (id), 1 (user id) and 2 (card JSON) are required, or no card is made; the flags in 3
// and 4 and the changed keys in 5 are optional.
std::shared_ptr<PeopleCard> PeopleCard::fromRow(const SQLiteRow& row) {
    const auto id = rowInteger(row, 0);
    const auto userId = rowInteger(row, 1);
    auto json = rowText(row, 2);
    if (!id || !userId || !json) {
        return nullptr;
    }
    auto card = std::make_shared<PeopleCard>(*userId);
    card->idKey = *id;
    // Properties are parsed before the text is moved into the card, so the parse reads the row's
    // text while it is still there.
    card->properties = peopleValuesFromJson(*json);
    card->json = std::move(*json);
    card->updated = rowFlag(row, 3);
    card->cleared = rowFlag(row, 4);
    if (const auto changedKeys = rowText(row, 5)) {
        card->changedKeys = changedKeysFromText(*changedKeys);
    }
    return card;
}

std::string PeopleCard::changedKeysText(const std::vector<std::string>& keys) {
    // Plain joining is used only where splitting at commas gives the same keys back; a first key
    // starting with '[' would be taken for a JSON array when read.
    const bool joinable =
        std::none_of(keys.begin(), keys.end(),
                     [](const std::string& key) { return key.find(',') != std::string::npos; }) &&
        (keys.empty() || !keys.front().starts_with('['));
    if (!joinable) {
        // Ill-formed UTF-8 (only a text read from an old file can hold it) is replaced, never thrown on.
        return nlohmann::json(keys).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string joined;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        if (index > 0) {
            joined += ',';
        }
        joined += keys[index];
    }
    return joined;
}

std::vector<std::string> PeopleCard::changedKeysFromText(std::string_view text) {
    // A text starting with '[' that does not read as an array made only of strings falls through
    // and is split at commas.
    if (text.starts_with('[')) {
        const auto parsed = JsonParse::plain<nlohmann::json>(text, JsonParse::Invalid::discard);
        const auto& json = *parsed;
        if (json.is_array() && std::all_of(json.begin(), json.end(),
                                           [](const nlohmann::json& key) { return key.is_string(); })) {
            return json.get<std::vector<std::string>>();
        }
    }
    return splitAtCommas(text);
}

}  // namespace zqb
