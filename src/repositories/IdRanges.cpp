#include "repositories/IdRanges.hpp"

#include <algorithm>

namespace zqb {

void IdRanges::add(int64_t id) {
    if (!runs_.empty()) {
        Run& last = runs_.back();
        if (id >= last.first && id <= last.last) {
            return;
        }
        if (id == last.last + 1) {
            last.last = id;
            return;
        }
        if (id < last.first) {
            // Out of order: not worth a place in the middle, the row is read the long way.
            return;
        }
    }
    if (runs_.size() == maximumRuns) {
        runs_.erase(runs_.begin());
    }
    runs_.push_back(Run{id, id});
}

bool IdRanges::contains(int64_t id) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), id,
                                        [](int64_t value, const Run& run) { return value < run.first; });
    return after != runs_.begin() && id <= std::prev(after)->last;
}

void IdRanges::clear() {
    std::vector<Run>().swap(runs_);
}

}  // namespace zqb
