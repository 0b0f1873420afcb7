#pragma once

#include "foundation/JsonDepth.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

namespace zqb {

namespace jsonrelease {

template <typename Json>
bool holdsSomething(const Json& json) noexcept {
    return (json.is_array() || json.is_object()) && !json.empty();
}

template <typename Json>
Json& lastChild(Json& container) noexcept {
    if (container.is_array()) {
        return container.template get_ref<typename Json::array_t&>().back();
    }
    return std::prev(container.template get_ref<typename Json::object_t&>().end())->second;
}

template <typename Json>
void dropLastChild(Json& container) noexcept {
    if (container.is_array()) {
        container.template get_ref<typename Json::array_t&>().pop_back();
        return;
    }
    auto& members = container.template get_ref<typename Json::object_t&>();
    if constexpr (requires { members.pop_back(); }) {
        members.pop_back();
    } else {
        members.erase(std::prev(members.end()));
    }
}

template <typename Json>
[[gnu::noinline]] void releaseContents(Json& root) noexcept {
    constexpr std::size_t kept = maxJsonDepth;
    // A ring: pushing onto a full one forgets its oldest entry.
    std::array<Json*, kept> path;
    while (holdsSomething(root)) {
        path[0] = &root;
        std::size_t next = 1;  // where the next entry goes
        std::size_t held = 1;
        while (held > 0) {
            const std::size_t top = (next + kept - 1) % kept;
            Json& node = *path[top];
            if (node.empty()) {
                // Its parent now ends with an empty container, which it drops without an allocation.
                next = top;
                --held;
                continue;
            }
            Json& child = lastChild(node);
            if (holdsSomething(child)) {
                path[next] = &child;
                next = (next + 1) % kept;
                held = held < kept ? held + 1 : held;
                continue;
            }
            dropLastChild(node);
        }
    }
}

}  // namespace jsonrelease

// Empties a JSON tree from its leaves up, so that what is left of it is destroyed without an allocation: the
// JSON library destroys a non-empty array or object through a stack of its children that it allocates, in
// a destructor, where a refused allocation ends the process. The way down to the container being emptied is
// kept in a stack of fixed size on the call stack, so each container is entered once and each member dropped
// once for a tree within the depth the reader allows. A tree built deeper by other means forgets the top of
// its way down, and the walk starts again from the root once it has climbed back there: slower, never unsafe.
template <typename Json>
void releaseJson(Json& root) noexcept {
    // Out of line: the walk's stack is taken only while it runs, not in every frame of a recursive caller
    // that releases a tree at each level.
    if (jsonrelease::holdsSomething(root)) {
        jsonrelease::releaseContents(root);
    }
}

// Makes room in `object` for one more member. An ordered object keeps its members in a vector whose key is
// const, so the vector's own growth copies every member's tree and, when a copy is refused, destroys the
// copies already made, which allocates: here the keys alone are copied, and the trees moved once all are.
// A refusal leaves `object` as it was.
template <typename Json>
void makeRoomForMember(Json& object) {
    auto& members = object.template get_ref<typename Json::object_t&>();
    if constexpr (requires { members.capacity(); }) {
        if (members.size() < members.capacity()) {
            return;
        }
        typename Json::object_t grown;
        grown.reserve(members.size() < 4 ? 8 : members.size() * 2);
        for (const auto& member : members) {
            grown.emplace_back(member.first, nullptr);
        }
        auto target = grown.begin();
        for (auto& member : members) {
            (target++)->second = std::move(member.second);
        }
        members.swap(grown);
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

// A tree that is released (`releaseJson`) before it is destroyed or replaced, however its owner leaves.
template <typename Json>
class OwnedJson {
public:
    OwnedJson() = default;
    explicit OwnedJson(Json&& json) noexcept : json_(std::move(json)) {}
    OwnedJson(OwnedJson&& other) noexcept : json_(std::move(other.json_)) {}
    OwnedJson& operator=(OwnedJson&& other) noexcept {
        if (this != &other) {
            releaseJson(json_);
            json_ = std::move(other.json_);
        }
        return *this;
    }
    ~OwnedJson() { releaseJson(json_); }
    OwnedJson(const OwnedJson&) = delete;
    OwnedJson& operator=(const OwnedJson&) = delete;

    Json& operator*() noexcept { return json_; }
    const Json& operator*() const noexcept { return json_; }
    Json* operator->() noexcept { return &json_; }
    const Json* operator->() const noexcept { return &json_; }

private:
    Json json_;
};

}  // namespace zqb
