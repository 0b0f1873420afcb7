#pragma once

#include "foundation/JsonRelease.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqb {

// The one way the library reads JSON text into a tree. The tree belongs to the caller's `OwnedJson` while it
// is built, so a read that fails halfway (not JSON, or no memory for the next value) leaves a part that is
// released before it goes: the JSON library's own reader destroys that part in a destructor that allocates,
// where a refused allocation ends the process.
class JsonParse {
public:
    JsonParse() = delete;

    // What a text that is not JSON gives.
    enum class Invalid {
        raise,    // nlohmann's `parse_error`
        discard,  // a discarded value (`is_discarded()`)
    };

    // Reads `text` through the SAX handler `makeHandler(tree)` returns, which builds into `tree`. A handler
    // that reports a failure by answering false gives a discarded value; an exception it or the reader throws
    // (`std::bad_alloc` included) leaves after the tree is released.
    template <typename Json, typename MakeHandler>
    static OwnedJson<Json> with(std::string_view text, MakeHandler&& makeHandler) {
        OwnedJson<Json> tree;
        bool read = false;
        {
            auto handler = makeHandler(*tree);
            read = Json::sax_parse(text.begin(), text.end(), &handler);
        }
        if (!read) {
            tree = OwnedJson<Json>(Json(Json::value_t::discarded));
        }
        return tree;
    }

    // The tree nlohmann's own reader makes of `text`, its numbers as that reader reads them.
    template <typename Json>
    static OwnedJson<Json> plain(std::string_view text, Invalid invalid = Invalid::raise) {
        return with<Json>(text, [invalid](Json& tree) { return PlainBuilder<Json>(tree, invalid); });
    }

private:
    // What nlohmann's own tree builder does, with an ordered object's members added without the copies its
    // growth makes (`makeRoomForMember`); a repeated key keeps its first place and its last value.
    template <typename Json>
    class PlainBuilder {
    public:
        PlainBuilder(Json& root, Invalid invalid) : root_(root), raise_(invalid == Invalid::raise) {}

        bool null() { return put(Json(nullptr)); }
        bool boolean(bool value) { return put(Json(value)); }
        bool number_integer(typename Json::number_integer_t value) { return put(Json(value)); }
        bool number_unsigned(typename Json::number_unsigned_t value) { return put(Json(value)); }
        bool number_float(typename Json::number_float_t value, const std::string& /*text*/) {
            return put(Json(value));
        }
        bool string(std::string& value) { return put(Json(std::move(value))); }
        bool binary(typename Json::binary_t& value) { return put(Json(std::move(value))); }
        bool start_object(std::size_t /*elements*/) { return open(Json(Json::value_t::object)); }
        bool key(std::string& key) {
            key_ = std::move(key);
            return true;
        }
        bool end_object() { return close(); }
        bool start_array(std::size_t /*elements*/) { return open(Json(Json::value_t::array)); }
        bool end_array() { return close(); }
        bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                         const nlohmann::detail::exception& error) {
            if (raise_) {
                if (const auto* parseError = dynamic_cast<const typename Json::parse_error*>(&error)) {
                    throw *parseError;
                }
                throw std::invalid_argument(error.what());
            }
            return false;
        }

    private:
        // Only the innermost open container receives values, so pointers to the outer ones stay valid.
        Json* place(Json&& value) {
            if (open_.empty()) {
                root_ = std::move(value);
                return &root_;
            }
            Json& container = *open_.back();
            if (container.is_array()) {
                container.push_back(std::move(value));
                return &container.back();
            }
            makeRoomForMember(container);
            Json& slot = container[key_];
            slot = std::move(value);
            return &slot;
        }
        bool put(Json&& value) {
            place(std::move(value));
            return true;
        }
        bool open(Json&& container) {
            open_.push_back(place(std::move(container)));
            return true;
        }
        bool close() {
            open_.pop_back();
            return true;
        }

        Json& root_;
        const bool raise_;
        std::vector<Json*> open_;
        std::string key_;
    };
};

}  // namespace zqb
