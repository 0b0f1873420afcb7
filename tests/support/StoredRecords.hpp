#pragma once

#include "database/DatabaseProtocol.hpp"
#include "model/EventObject.hpp"
#include "model/Report.hpp"

#include <memory>
#include <vector>

namespace zqb::test {

// Every stored event or report as the file holds it now, in id order; empty when it cannot be read.
inline std::vector<std::shared_ptr<EventObject>> storedEvents(DatabaseProtocol& database) {
    QueryOptions options;
    options.sortOrder = "id";
    return database.query<EventObject>("events", options)
        .value_or(std::vector<std::shared_ptr<EventObject>>{});
}

inline std::vector<std::shared_ptr<Report>> storedReports(DatabaseProtocol& database) {
    QueryOptions options;
    options.sortOrder = "id";
    return database.query<Report>("reports", options).value_or(std::vector<std::shared_ptr<Report>>{});
}

}  // namespace zqb::test
