#pragma once

#include <stdexcept>

namespace zqb {

// A row that the rows made after it point at (a project, a user) could not be stored: the step that made it
// stops there rather than write rows that point at an id that was never made. It may succeed when tried
// again (the file refused it for want of memory).
class RowNotStored : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zqb
