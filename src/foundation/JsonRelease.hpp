#pragma once

namespace zqb {

// Empties a JSON tree from its leaves up, so that what is left of it is destroyed without an allocation: the
// JSON library destroys a non-empty array or object through a stack of its children that it allocates, in
// a destructor, where a refused allocation ends the process. Parts deeper than `maximumDepth` (only a
// foreign text nests so deep) are left whole to the JSON library, whose destruction needs no call stack of
// their depth.
template <typename Json>
void releaseJson(Json& json, int depth = 0) noexcept {
    constexpr int maximumDepth = 64;
    if (depth > maximumDepth) {
        return;
    }
    if (json.is_array()) {
        auto& items = json.template get_ref<typename Json::array_t&>();
        for (auto& item : items) {
            releaseJson(item, depth + 1);
        }
        items.clear();
    } else if (json.is_object()) {
        auto& members = json.template get_ref<typename Json::object_t&>();
        for (auto& member : members) {
            releaseJson(member.second, depth + 1);
        }
        members.clear();
    }
}

// Releases a tree (`releaseJson`) as it goes out of scope: at the end of a step or when an exception leaves
// it.
template <typename Json>
class JsonReleasedOnExit {
public:
    explicit JsonReleasedOnExit(Json& json) noexcept : json_(json) {}
    ~JsonReleasedOnExit() { releaseJson(json_); }
    JsonReleasedOnExit(const JsonReleasedOnExit&) = delete;
    JsonReleasedOnExit& operator=(const JsonReleasedOnExit&) = delete;

private:
    Json& json_;
};

}  // namespace zqb
