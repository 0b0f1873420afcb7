/*
 * Stores messaging categories in a table that `Repository` caches whole, keeping their buttons as
 * JSON text. `fromRow` gives no category for a row that lacks a column or whose buttons cannot be
 * read back; `deleteItems` deletes by the categories' idKeys.
 */
#include "repositories/MessagingCategoryRepository.hpp"

#include "model/JsonText.hpp"

#include <new>

namespace zqb {

std::optional<MessagingCategory> MessagingCategoryRow::fromRow(const SQLiteRow& row) {
    const auto idKey = rowInteger(row, 0);
    auto identifier = rowText(row, 1);
    const auto buttons = rowText(row, 2);
    if (!idKey || !identifier || !buttons) {
        return std::nullopt;
    }
    MessagingCategory category;
    category.idKey = *idKey;
    category.id = std::move(*identifier);
    try {
        // Any exception from parsing or decoding the buttons, other than want of memory, makes
        // this row give no category.
        category.buttons = MessagingCategory::buttonsFromJson(*JsonText::parse(*buttons));
    } catch (const std::bad_alloc&) {
        // Want of memory is no fault of the value: the step fails, and may run again.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return category;
}

MessagingCategoryRepository::MessagingCategoryRepository(std::shared_ptr<DatabaseProtocol> database)
    : Repository(std::move(database), table) {}

ColumnMap MessagingCategoryRepository::prepareContentValues(const MessagingCategory& category) {
    return {{"identifier", SQLiteValue(category.id)},
            {"buttons", SQLiteValue(toJSONData(category.buttons).value_or(std::string()))}};
}

bool MessagingCategoryRepository::deleteItems(const std::vector<MessagingCategory>& categories) {
    // No per-element callback is given and the deletion is not a standalone one.
    return deleteIds(idsOf(categories));
}

}  // namespace zqb
