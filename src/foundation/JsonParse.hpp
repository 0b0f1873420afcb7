#pragma once

#include "foundation/JsonDepth.hpp"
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
//
// No text is read deeper than `maxJsonDepth` levels of arrays and objects: the reader stops at the first
// container beyond them, so a text nested a hundred thousand levels deep costs no more than one nested just
// beyond the limit, and no tree is built that a recursive walk could not take on a library thread's stack.
class JsonParse {
public:
    JsonParse() = delete;

    // What a text that is not JSON gives.
    enum class Invalid {
        raise,    // nlohmann's `parse_error`
        discard,  // a discarded value (`is_discarded()`)
    };

    // What a container nested deeper than `maxJsonDepth` levels does to the text.
    enum class DeepValues {
        fail,       // the whole text fails: `TooDeep`
        readEmpty,  // the container is read as an empty one of its kind; what it holds is parsed, not kept
    };

    // A text nested deeper than `maxJsonDepth` levels.
    class TooDeep : public std::invalid_argument {
    public:
        TooDeep()
            : std::invalid_argument("JSON text nested deeper than " + std::to_string(maxJsonDepth) +
                                    " levels") {}
    };

    // Reads `text` through the SAX handler `makeHandler(tree)` returns, which builds into `tree`. A handler
    // that reports a failure by answering false gives a discarded value; an exception it or the reader throws
    // (`std::bad_alloc` included) leaves after the tree is released. A container beyond `maxJsonDepth`
    // levels throws `TooDeep`, or, with `DeepValues::readEmpty`, reaches the handler as an empty one and sets
    // `readEmpty` (when given).
    template <typename Json, typename MakeHandler>
    static OwnedJson<Json> with(std::string_view text, MakeHandler&& makeHandler,
                                DeepValues deepValues = DeepValues::fail, bool* readEmpty = nullptr) {
        OwnedJson<Json> tree;
        bool read = false;
        {
            auto handler = makeHandler(*tree);
            DepthBound<Json, decltype(handler)> bounded(handler, deepValues);
            read = Json::sax_parse(text.begin(), text.end(), &bounded);
            if (readEmpty != nullptr) {
                *readEmpty = bounded.readEmpty();
            }
        }
        if (!read) {
            tree = OwnedJson<Json>(Json(Json::value_t::discarded));
        }
        return tree;
    }

    // The tree nlohmann's own reader makes of `text`, its numbers as that reader reads them. A text nested
    // too deep throws `TooDeep`; with `Invalid::discard` it gives a discarded value instead, and sets
    // `tooDeep` (when given) so that the caller can tell it from a text that is not JSON.
    template <typename Json>
    static OwnedJson<Json> plain(std::string_view text, Invalid invalid = Invalid::raise,
                                 bool* tooDeep = nullptr) {
        const auto make = [invalid](Json& tree) { return PlainBuilder<Json>(tree, invalid); };
        if (invalid == Invalid::raise) {
            return with<Json>(text, make);
        }
        try {
            return with<Json>(text, make);
        } catch (const TooDeep&) {
            if (tooDeep != nullptr) {
                *tooDeep = true;
            }
            return OwnedJson<Json>(Json(Json::value_t::discarded));
        }
    }

private:
    // Passes what the reader finds on to `handler`, counting the containers open, and stops the reader at
    // the first one beyond `maxJsonDepth` (or, reading it empty, hides what it holds from the handler).
    template <typename Json, typename Handler>
    class DepthBound {
    public:
        DepthBound(Handler& handler, DeepValues deepValues)
            : handler_(handler), readDeepEmpty_(deepValues == DeepValues::readEmpty) {}

        bool readEmpty() const { return readEmpty_; }

        bool null() { return hidden_ > 0 || handler_.null(); }
        bool boolean(bool value) { return hidden_ > 0 || handler_.boolean(value); }
        bool number_integer(typename Json::number_integer_t value) {
            return hidden_ > 0 || handler_.number_integer(value);
        }
        bool number_unsigned(typename Json::number_unsigned_t value) {
            return hidden_ > 0 || handler_.number_unsigned(value);
        }
        bool number_float(typename Json::number_float_t value, const std::string& text) {
            return hidden_ > 0 || handler_.number_float(value, text);
        }
        bool string(std::string& value) { return hidden_ > 0 || handler_.string(value); }
        bool binary(typename Json::binary_t& value) { return hidden_ > 0 || handler_.binary(value); }
        bool key(std::string& key) { return hidden_ > 0 || handler_.key(key); }
        bool start_object(std::size_t elements) {
            return open([&] { return handler_.start_object(elements); },
                        [&] { return handler_.end_object(); });
        }
        bool end_object() {
            return close([&] { return handler_.end_object(); });
        }
        bool start_array(std::size_t elements) {
            return open([&] { return handler_.start_array(elements); }, [&] { return handler_.end_array(); });
        }
        bool end_array() {
            return close([&] { return handler_.end_array(); });
        }
        bool parse_error(std::size_t position, const std::string& token,
                         const nlohmann::detail::exception& error) {
            return handler_.parse_error(position, token, error);
        }

    private:
        template <typename Open, typename Close>
        bool open(Open&& open, Close&& close) {
            if (hidden_ > 0) {
                ++hidden_;
                return true;
            }
            if (depth_ < maxJsonDepth) {
                ++depth_;
                return open();
            }
            if (!readDeepEmpty_) {
                throw TooDeep();
            }
            readEmpty_ = true;
            hidden_ = 1;
            return open() && close();
        }
        template <typename Close>
        bool close(Close&& close) {
            if (hidden_ > 0) {
                // The container read empty was closed when it was opened.
                --hidden_;
                return true;
            }
            --depth_;
            return close();
        }

        Handler& handler_;
        const bool readDeepEmpty_;
        std::size_t depth_ = 0;
        // Containers open inside one read empty.
        std::size_t hidden_ = 0;
        bool readEmpty_ = false;
    };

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
