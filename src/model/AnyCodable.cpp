/*
 * Holds a dynamically typed value that moves between JSON and typed accessors, printed text and
 * comparisons. Decoding from `nlohmann::ordered_json` goes through `decodeInto`, which sends
 * arrays and objects to small out-of-line helpers and stops at `maxJsonDepth`. Those helpers build
 * each child in place and only then hand the finished list or map to its parent. Encoding goes the
 * other way in `toJson`, checking that numbers are finite and keeping partly built trees owned
 * until they are complete. `AnyCodableMap` is a vector of entries kept in insertion order,
 * searched linearly with `sameKey`, and it holds at most one entry per key under that comparison.
 */
#include "model/AnyCodable.hpp"

#include "foundation/HeapBytes.hpp"
#include "foundation/JsonDepth.hpp"
#include "foundation/JsonParse.hpp"
#include "foundation/Logger.hpp"
#include "foundation/TextUtils.hpp"
#include "model/CanonicalKey.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace zqb {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date dates are written against.
constexpr double kReferenceDateSince1970 = 978307200.0;

std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                result += "\\\"";
                break;
            case '\\':
                result += "\\\\";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\r':
                result += "\\r";
                break;
            case '\t':
                result += "\\t";
                break;
            case '\0':
                result += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%X}", static_cast<unsigned>(byte));
                    result += buffer;
                } else {
                    result += c;
                }
        }
    }
    return result + "\"";
}

// "2001-01-01 00:00:00 +0000", the usual printed form of a point in time.
std::string dateDescription(double secondsSince1970) {
    // NaN and infinity have no calendar date, so they print as plain numbers.
    if (!std::isfinite(secondsSince1970)) {
        return text::doubleDescription(secondsSince1970);
    }
    // Flooring moves fractional times before 1970 into the earlier second: -0.5 becomes -1, which
    // prints as 1969-12-31 23:59:59 +0000.
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm parts{};
    // When the seconds fall outside what `gmtime_r` can convert, the number is printed instead of
    // a date.
    if (gmtime_r(&seconds, &parts) == nullptr) {
        return text::doubleDescription(secondsSince1970);
    }
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

// How an element of a printed list or map shows: a String quoted, anything else as its description.
std::string elementText(const AnyCodable& value) {
    // Only strings are quoted here; a nested list or map prints through its own description, which
    // quotes its own string elements.
    if (const auto* text = value.stringValue()) {
        return quoted(*text);
    }
    return value.description();
}

// Declared ahead because `decodeList` and `decodeMap` recurse through it before its definition.
void decodeInto(AnyCodable& into, const nlohmann::ordered_json& json, std::size_t depth);

// The functions below are out of line, so that the frames the recursion leaves on the stack at each level
// hold little: a value is decoded into its place, not returned through a copy in each frame.

// A value that holds no other.
[[gnu::noinline]] AnyCodable decodeScalar(const nlohmann::ordered_json& json) {
    using Type = nlohmann::ordered_json::value_t;
    // Arrays and objects never get here, because `decodeInto` sends them to the list and map
    // decoders first.
    switch (json.type()) {
        case Type::null:
            return AnyCodable();
        case Type::boolean:
            return AnyCodable(json.get<bool>());
        case Type::number_integer:
        case Type::number_unsigned:
        case Type::number_float:
        case Type::binary:  // a Decimal node of JsonText::parse; any other binary value fails below
            // The three readers are tried in order, and the first that yields a value fixes the
            // stored type: signed 64-bit, then unsigned above the signed range, then double.
            if (const auto whole = wholeInt64(json)) {
                return AnyCodable(*whole);
            }
            if (const auto big = wholeUInt64AboveInt64(json)) {
                return AnyCodable(*big);
            }
            if (const auto number = numberAsDouble(json)) {
                return AnyCodable(*number);
            }
            break;
        case Type::string:
            return AnyCodable(json.get<std::string>());
        default:
            break;
    }
    // Reached for a number none of the readers accepts, for a binary value that is not a decimal,
    // and for any other JSON type.
    throw DecodingError("AnyCodable value cannot be decoded");
}

[[gnu::noinline]] void holdScalar(AnyCodable& into, const nlohmann::ordered_json& json) {
    into = decodeScalar(json);
}

[[gnu::noinline]] void holdList(AnyCodable& into, AnyCodable::List&& list) {
    into = AnyCodable(std::move(list));
}

[[gnu::noinline]] void decodeList(AnyCodable& into, const nlohmann::ordered_json& json, std::size_t depth) {
    // The list is sized up front and each element is decoded straight into its slot, so elements
    // are never moved by regrowth.
    AnyCodable::List list(json.size());
    auto slot = list.begin();
    for (const auto& element : json) {
        // Each level passes `depth + 1`, which is what `decodeInto` checks against the limit.
        decodeInto(*slot++, element, depth + 1);
    }
    holdList(into, std::move(list));
}

[[gnu::noinline]] void insertMember(AnyCodable::Map& map, const std::string& key, AnyCodable&& value) {
    // `AnyCodableMap::insert` refuses a key that is already present under `sameKey`, so when two
    // JSON member names count as the same key, the first member is kept.
    map.insert(key, std::move(value));
}

[[gnu::noinline]] void holdMap(AnyCodable& into, AnyCodable::Map&& map) {
    into = AnyCodable(std::move(map));
}

[[gnu::noinline]] void decodeMap(AnyCodable& into, const nlohmann::ordered_json& json, std::size_t depth) {
    AnyCodable::Map map;
    for (auto member = json.begin(); member != json.end(); ++member) {
        // Decoded into a local before insertion, so a throw deeper down leaves the map without a
        // half-made entry.
        AnyCodable value;
        decodeInto(value, member.value(), depth + 1);
        insertMember(map, member.key(), std::move(value));
    }
    holdMap(into, std::move(map));
}

// Every tree read from a text is within the reader's depth; one built otherwise is held to it too, so that
// this recursive reader never exhausts a library thread's stack.
void decodeInto(AnyCodable& into, const nlohmann::ordered_json& json, std::size_t depth) {
    // `fromJson` starts at depth 0, so the error is thrown once nesting goes past `maxJsonDepth`
    // levels below the top value.
    if (depth > maxJsonDepth) {
        throw DecodingError("AnyCodable value cannot be decoded");
    }
    if (json.is_array()) {
        decodeList(into, json, depth);
    } else if (json.is_object()) {
        decodeMap(into, json, depth);
    } else {
        holdScalar(into, json);
    }
}

}  // namespace

// Entries go through `insert`, so when the list repeats a key under `sameKey`, the later entries
// are ignored.
AnyCodableMap::AnyCodableMap(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) {
        insert(entry.first, entry.second);
    }
}

std::size_t AnyCodableMap::heapBytes() const {
    return zqb::heapBytes(entries_);
}

std::size_t AnyCodable::heapBytes() const {
    // Url and Opaque count only their string member; every other alternative is measured by the
    // generic `heapBytes` overload.
    return std::visit(
        [](const auto& value) -> std::size_t {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Url>) {
                return zqb::heapBytes(value.absoluteString);
            } else if constexpr (std::is_same_v<T, Opaque>) {
                return zqb::heapBytes(value.description);
            } else {
                return zqb::heapBytes(value);
            }
        },
        storage_);
}

bool AnyCodableMap::insert(std::string key, AnyCodable value) {
    // Returns false and leaves the existing value untouched; the check is a linear search, so
    // insertion gets slower as the map grows.
    if (contains(key)) {
        return false;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
}

void AnyCodableMap::insertOrAssign(std::string key, AnyCodable value) {
    // On a match only the value is replaced, and the key keeps the spelling it was first stored
    // with.
    if (auto* held = find(key)) {
        *held = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

const AnyCodable* AnyCodableMap::find(std::string_view key) const {
    // The first entry whose key matches under `sameKey` is returned, in insertion order.
    for (const auto& entry : entries_) {
        if (sameKey(entry.first, key)) {
            return &entry.second;
        }
    }
    return nullptr;
}

AnyCodable* AnyCodableMap::find(std::string_view key) {
    // The non-const version reuses the const search, and the cast is sound because this object is
    // not const.
    return const_cast<AnyCodable*>(std::as_const(*this).find(key));
}

std::optional<bool> AnyCodable::boolValue() const {
    // This accessor checks `kind_`, while `signedValue` and `unsignedValue` check the stored type,
    // so those two answer for every integer width.
    if (kind_ == Kind::boolean) {
        return std::get<bool>(storage_);
    }
    return std::nullopt;
}

std::optional<int64_t> AnyCodable::signedValue() const {
    // Every signed width from int8 to int64 is stored as `int64_t`, so this returns a value for
    // any of them.
    if (std::holds_alternative<int64_t>(storage_)) {
        return std::get<int64_t>(storage_);
    }
    return std::nullopt;
}

std::optional<uint64_t> AnyCodable::unsignedValue() const {
    if (std::holds_alternative<uint64_t>(storage_)) {
        return std::get<uint64_t>(storage_);
    }
    return std::nullopt;
}

std::optional<float> AnyCodable::floatValue() const {
    // A float is kept as `float` with its own kind, so `doubleValue` does not return it.
    if (kind_ == Kind::float_) {
        return std::get<float>(storage_);
    }
    return std::nullopt;
}

std::optional<double> AnyCodable::doubleValue() const {
    if (kind_ == Kind::double_) {
        return std::get<double>(storage_);
    }
    return std::nullopt;
}

const std::string* AnyCodable::stringValue() const {
    // The pointer points into this value, so it stays valid only while the value is neither
    // changed nor destroyed.
    return std::get_if<std::string>(&storage_);
}

std::optional<AnyCodable::Date> AnyCodable::dateValue() const {
    if (kind_ == Kind::date) {
        return std::get<Date>(storage_);
    }
    return std::nullopt;
}

const AnyCodable::Url* AnyCodable::urlValue() const {
    return std::get_if<Url>(&storage_);
}

const AnyCodable::List* AnyCodable::listValue() const {
    return std::get_if<List>(&storage_);
}

const AnyCodable::Map* AnyCodable::mapValue() const {
    return std::get_if<Map>(&storage_);
}

const AnyCodable::Opaque* AnyCodable::opaqueValue() const {
    return std::get_if<Opaque>(&storage_);
}

std::string AnyCodable::description() const {
    switch (kind_) {
        case Kind::null:
            return "nil";
        case Kind::boolean:
            return std::get<bool>(storage_) ? "true" : "false";
        case Kind::int_:
        case Kind::int8:
        case Kind::int16:
        case Kind::int32:
        case Kind::int64:
            // Integers of every signed width print the same way, so the text alone does not show
            // which width was stored.
            return std::to_string(std::get<int64_t>(storage_));
        case Kind::uint:
        case Kind::uint8:
        case Kind::uint16:
        case Kind::uint32:
        case Kind::uint64:
            return std::to_string(std::get<uint64_t>(storage_));
        case Kind::float_:
            return text::floatDescription(std::get<float>(storage_));
        case Kind::double_:
            return text::doubleDescription(std::get<double>(storage_));
        case Kind::string:
            // At the top level a string prints unquoted; inside a list or map, `elementText`
            // quotes it.
            return std::get<std::string>(storage_);
        case Kind::date:
            return dateDescription(std::get<Date>(storage_).timeIntervalSince1970);
        case Kind::url:
            return std::get<Url>(storage_).absoluteString;
        // Example: a list of the string a and the integer 1 prints as ["a", 1], and an empty list
        // prints as [].
        case Kind::list: {
            std::string result = "[";
            const auto& list = std::get<List>(storage_);
            for (std::size_t index = 0; index < list.size(); ++index) {
                result += (index == 0 ? "" : ", ") + elementText(list[index]);
            }
            return result + "]";
        }
        case Kind::map: {
            const auto& map = std::get<Map>(storage_);
            // An empty map prints as [:], which keeps it distinct from the empty list's [].
            if (map.empty()) {
                return "[:]";
            }
            std::string result = "[";
            bool first = true;
            for (const auto& [key, value] : map) {
                result += (first ? "" : ", ") + quoted(key) + ": " + elementText(value);
                first = false;
            }
            return result + "]";
        }
        case Kind::opaque:
            return std::get<Opaque>(storage_).description;
    }
    // Reached only if `kind_` holds a value outside the enumeration.
    return "nil";
}

std::string AnyCodable::debugDescription() const {
    // Example: the string hi prints as AnyCodable("hi"), while the integer 5 prints as
    // AnyCodable(5).
    if (const auto* text = stringValue()) {
        return "AnyCodable(" + quoted(*text) + ")";
    }
    return "AnyCodable(" + description() + ")";
}

AnyCodable AnyCodable::fromJson(const nlohmann::ordered_json& json) {
    AnyCodable value;
    // Decoding starts at depth 0, which the recursive decoder counts against `maxJsonDepth`.
    decodeInto(value, json, 0);
    return value;
}

nlohmann::ordered_json AnyCodable::toJson() const {
    switch (kind_) {
        case Kind::null:
            return nullptr;
        case Kind::boolean:
            return std::get<bool>(storage_);
        case Kind::int_:
        case Kind::int8:
        case Kind::int16:
        case Kind::int32:
        case Kind::int64:
            return std::get<int64_t>(storage_);
        case Kind::uint:
        case Kind::uint8:
        case Kind::uint16:
        case Kind::uint32:
        case Kind::uint64:
            return std::get<uint64_t>(storage_);
        case Kind::float_: {
            // Written with the float's own shortest digits ("0.1"), not those of its widened double. Read
            // back with from_chars: std::stod follows the process locale and stops at the "." of "0.1" under
            // a decimal-comma locale.
            const float number = std::get<float>(storage_);
            requireFinite(number);
            const std::string digits = text::floatDescription(number);
            // Starts as the plain widening, so that value is kept if `from_chars` rejects the
            // digits. Example: 0.1f widens to 0.100000001490116…, while the digits "0.1" read back
            // as the double 0.1.
            double widened = number;
            std::from_chars(digits.data(), digits.data() + digits.size(), widened);
            return widened;
        }
        case Kind::double_:
            return requireFinite(std::get<double>(storage_));
        case Kind::string:
            return std::get<std::string>(storage_);
        case Kind::date:
            // Dates are written as seconds since 2001-01-01: a date 978307260 seconds after 1970
            // is written as 60.
            return requireFinite(std::get<Date>(storage_).timeIntervalSince1970 - kReferenceDateSince1970);
        case Kind::url:
            return std::get<Url>(storage_).absoluteString;
        // What is built is held released until it is handed over, so that a refused allocation midway
        // leaves no part that allocates as it is destroyed.
        case Kind::list: {
            OwnedJson<nlohmann::ordered_json> array(nlohmann::ordered_json::array());
            for (const auto& element : std::get<List>(storage_)) {
                OwnedJson<nlohmann::ordered_json> value(element.toJson());
                array->push_back(std::move(*value));
            }
            return std::move(*array);
        }
        case Kind::map: {
            OwnedJson<nlohmann::ordered_json> object(nlohmann::ordered_json::object());
            for (const auto& [key, element] : std::get<Map>(storage_)) {
                OwnedJson<nlohmann::ordered_json> value(element.toJson());
                // The member first: moved into the assignment's argument before it exists, the value would be
                // destroyed whole if making the member is refused.
                makeRoomForMember(*object);
                auto& member = (*object)[key];
                member = std::move(*value);
            }
            return std::move(*object);
        }
        case Kind::opaque:
            // Opaque is the only kind that cannot be written, so it falls through to the throw
            // below.
            break;
    }
    throw JsonText::EncodingError("AnyCodable value cannot be encoded");
}

bool operator==(const AnyCodable& a, const AnyCodable& b) {
    using Kind = AnyCodable::Kind;
    // Kinds have to match exactly: an int8 5 and an int64 5 are unequal, and so are a signed 5 and
    // an unsigned 5.
    if (a.kind_ != b.kind_) {
        return false;
    }
    switch (a.kind_) {
        case Kind::null:
            return true;
        case Kind::boolean:
            return std::get<bool>(a.storage_) == std::get<bool>(b.storage_);
        case Kind::int_:
        case Kind::int8:
        case Kind::int16:
        case Kind::int32:
        case Kind::int64:
            return std::get<int64_t>(a.storage_) == std::get<int64_t>(b.storage_);
        case Kind::uint:
        case Kind::uint8:
        case Kind::uint16:
        case Kind::uint32:
        case Kind::uint64:
            return std::get<uint64_t>(a.storage_) == std::get<uint64_t>(b.storage_);
        case Kind::float_:
            return std::get<float>(a.storage_) == std::get<float>(b.storage_);
        case Kind::double_:
            // Plain floating-point comparison, so a NaN value is never equal, not even to itself.
            return std::get<double>(a.storage_) == std::get<double>(b.storage_);
        case Kind::string:
            // Strings compare canonically, so a precomposed and a decomposed spelling of the same
            // text are equal.
            return text::canonicallyEqual(std::get<std::string>(a.storage_),
                                          std::get<std::string>(b.storage_));
        case Kind::map: {
            const auto& left = std::get<AnyCodable::Map>(a.storage_);
            const auto& right = std::get<AnyCodable::Map>(b.storage_);
            // Equal sizes plus a successful lookup of every left key in the right map make the
            // maps equal; member order does not count.
            if (left.size() != right.size()) {
                return false;
            }
            for (const auto& [key, value] : left) {
                const auto* other = right.find(key);
                if (other == nullptr || !(value == *other)) {
                    return false;
                }
            }
            return true;
        }
        case Kind::list:
            // Lists compare element by element, in order, using this same operator.
            return std::get<AnyCodable::List>(a.storage_) == std::get<AnyCodable::List>(b.storage_);
        case Kind::date:
        case Kind::url:
        case Kind::opaque:
            // Dates, URLs and opaque values are never equal, even to a copy of themselves.
            return false;
    }
    return false;
}

void to_json(nlohmann::ordered_json& json, const AnyCodable& value) {
    // This adapter lets nlohmann's conversions assign an AnyCodable; an Opaque value makes it
    // throw.
    json = value.toJson();
}

void from_json(const nlohmann::ordered_json& json, AnyCodable& value) {
    // Used when nlohmann reads an AnyCodable with `get`, so the depth limit and scalar rules of
    // `fromJson` apply.
    value = AnyCodable::fromJson(json);
}

void to_json(nlohmann::ordered_json& json, const AnyCodableMap& map) {
    // The map is wrapped in an AnyCodable, so it is encoded with the same rules as a nested map.
    json = AnyCodable(map).toJson();
}

void to_json(nlohmann::ordered_json& json, const AnyCodableList& list) {
    json = AnyCodable(list).toJson();
}

nlohmann::ordered_json toDictionary(std::string_view text) {
    // Every failure logs once and returns an empty object, so the caller always receives an
    // object.
    const auto refused = [](const char* reason) {
        Logger::writeLog(
            ZQBLogLevel::error,
            std::string("When trying to convert String to Dictionary, an error has occurred: ") + reason);
        return nlohmann::ordered_json::object();
    };
    OwnedJson<nlohmann::ordered_json> parsed;
    try {
        // Only parse errors and `TooDeep` are caught; any other exception reaches the caller.
        parsed = JsonParse::plain<nlohmann::ordered_json>(text);
    } catch (const nlohmann::ordered_json::exception& error) {
        return refused(error.what());
    } catch (const JsonParse::TooDeep& error) {
        return refused(error.what());
    }
    if (parsed->is_object()) {
        return std::move(*parsed);
    }
    // A top-level array also yields an empty object, but without a log; a scalar such as "3" logs
    // the error.
    if (!parsed->is_array()) {
        // Like a JSON reader that takes only arrays and objects at the top level.
        Logger::writeLog(
            ZQBLogLevel::error,
            "When trying to convert String to Dictionary, an error has occurred: JSON text did not "
            "start with array or object");
    }
    return nlohmann::ordered_json::object();
}

}  // namespace zqb
