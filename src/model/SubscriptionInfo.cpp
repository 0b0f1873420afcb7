/*
 * Builds SubscriptionInfo records from a database row, whose product and restored-transaction
 * lists are kept as JSON text, and converts them to and from nlohmann trees. fromRow reads columns
 * 0 to 6, and to_json and from_json use the same seven keys. from_json reads into a fresh value
 * and moves it into the target only after every key was read.
 */
#include "model/SubscriptionInfo.hpp"

#include "model/JsonText.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace zqb {
namespace {

template <typename T>
std::vector<T> listFromText(std::string_view text) {
    // Empty text is an empty list, without a parse.
    if (text.empty()) {
        return {};
    }
    // An unreadable list is not an error: the next write of the row replaces it.
    try {
        return JsonText::parse(text)->get<std::vector<T>>();
    } catch (const std::bad_alloc&) {
        // Want of memory is no fault of the value: the step fails, and may run again.
        throw;
    } catch (const std::exception&) {
        return {};
    }
}

// Integers only: nlohmann would otherwise cut a fractional number silently.
int64_t integerMember(const nlohmann::ordered_json& json, const char* key) {
    // `at` throws when the key is missing, so an absent member fails the whole decode.
    const auto& member = json.at(key);
    // A stored 3.5 fails here instead of being read as 3.
    if (!member.is_number_integer()) {
        throw std::invalid_argument(std::string("Expected to decode Int for \"") + key + "\" but found " +
                                    member.type_name() + " instead.");
    }
    return member.get<int64_t>();
}

}  // namespace

SubscriptionInfo::SubscriptionInfo(int64_t projectId) : projectId(projectId) {}

std::vector<SubscriptionProduct> SubscriptionInfo::productsFromText(std::string_view text) {
    return listFromText<SubscriptionProduct>(text);
}

std::vector<RestoredTransaction> SubscriptionInfo::restoredTransactionsFromText(std::string_view text) {
    return listFromText<RestoredTransaction>(text);
}

std::shared_ptr<SubscriptionInfo> SubscriptionInfo::fromRow(const SQLiteRow& row) {
    const auto id = rowInteger(row, 0);
    const auto projectId = rowInteger(row, 1);
    const auto productsText = rowText(row, 2);
    const auto transactionsText = rowText(row, 3);
    // Any of the first four columns without a value makes the row unreadable: null, never a
    // partial record.
    if (!id || !projectId || !productsText || !transactionsText) {
        return nullptr;
    }
    auto info = std::make_shared<SubscriptionInfo>(*projectId);
    info->idKey = *id;
    info->products = productsFromText(*productsText);
    info->restoredTransaction = restoredTransactionsFromText(*transactionsText);
    // The three flags never decide whether the row is read. Column 5 is productIsChanged and
    // column 6 alreadySendRestoreEvent, the reverse of their order in the JSON.
    info->alreadyRestored = rowFlag(row, 4);
    info->productIsChanged = rowFlag(row, 5);
    info->alreadySendRestoreEvent = rowFlag(row, 6);
    return info;
}

void to_json(nlohmann::ordered_json& json, const SubscriptionInfo& info) {
    json = nlohmann::ordered_json::object();
    json["idKey"] = info.idKey;
    json["projectId"] = info.projectId;
    json["products"] = info.products;
    json["restoredTransaction"] = info.restoredTransaction;
    json["alreadyRestored"] = info.alreadyRestored;
    json["alreadySendRestoreEvent"] = info.alreadySendRestoreEvent;
    json["productIsChanged"] = info.productIsChanged;
}

void from_json(const nlohmann::ordered_json& json, SubscriptionInfo& info) {
    SubscriptionInfo read(integerMember(json, "projectId"));
    read.idKey = integerMember(json, "idKey");
    read.products = json.at("products").get<std::vector<SubscriptionProduct>>();
    read.restoredTransaction = json.at("restoredTransaction").get<std::vector<RestoredTransaction>>();
    read.alreadyRestored = json.at("alreadyRestored").get<bool>();
    read.alreadySendRestoreEvent = json.at("alreadySendRestoreEvent").get<bool>();
    read.productIsChanged = json.at("productIsChanged").get<bool>();
    // A throw above leaves `info` as it was.
    info = std::move(read);
}

}  // namespace zqb
