/*
 * Checks the gateway's JSON against the record rules and reports each breach as a
 * `WireDecodingError` that carries its kind, the expected type and the path to the value. A reader
 * keeps only a reference to its object, so that JSON must outlive the reader. Each typed accessor
 * works in two steps: `required` or `optional` finds the member, and then `int64At`, `boolAt` or
 * `stringAt` checks its type. On a mismatch, `typeMismatch` builds the error. `parse` turns parser
 * failures into dataCorrupted and lets `std::bad_alloc` through.
 */
#include "backend/WireReader.hpp"

#include "model/JsonSupport.hpp"
#include "model/JsonText.hpp"

#include <new>

namespace zqb {
namespace {

using Json = nlohmann::ordered_json;

// Any kind not named in the cases, which includes the integer, unsigned and floating kinds, is
// reported as "a number".
std::string typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "a null value";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a String";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "a dictionary";
        default:
            return "a number";
    }
}

// `typeMismatch` uses this test to tell a number that cannot be an Int apart from a value of the
// wrong type altogether.
bool isNumber(const Json& value) {
    return value.is_number() || numberAsDouble(value).has_value();
}

}  // namespace

OwnedJson<Json> WireReader::parse(std::string_view text) {
    try {
        return JsonText::parse(text);
    } catch (const std::bad_alloc&) {
        // Want of memory is no fault of the answer: the exchange fails, and may be made again.
        throw;
    } catch (const std::exception& error) {
        // The error has an empty path because the failure lies in the text as a whole; the
        // parser's own message is appended to the description.
        throw WireDecodingError(WireDecodingError::Kind::dataCorrupted, "", {},
                                "The given data was not valid JSON. " + std::string(error.what()));
    }
}

WireReader::WireReader(const Json& json, std::vector<std::string> path)
    : json_(json), path_(std::move(path)) {
    // Refusing a non-object here means every accessor can call `find` on `json_` without checking
    // its type first.
    if (!json_.is_object()) {
        typeMismatch("Dictionary", path_, json_);
    }
}

void WireReader::typeMismatch(const std::string& expected, const std::vector<std::string>& path,
                              const Json& found) {
    // A numeric value that `int64At` rejected is reported as dataCorrupted rather than
    // typeMismatch. For example, 1e20 given for an Int yields "Parsed JSON number does not fit in
    // Int."
    if (isNumber(found) && expected == "Int") {
        throw WireDecodingError(WireDecodingError::Kind::dataCorrupted, "", path,
                                "Parsed JSON number does not fit in Int.");
    }
    throw WireDecodingError(WireDecodingError::Kind::typeMismatch, expected, path,
                            "Expected to decode " + expected + " but found " + typeName(found) + " instead.");
}

std::vector<std::string> WireReader::pathTo(const std::string& key) const {
    std::vector<std::string> path = path_;
    path.push_back(key);
    return path;
}

// An element's path adds "Index n" after the key, so element 3 of "sbsBundles" has the path [...,
// "sbsBundles", "Index 3"].
std::vector<std::string> WireReader::pathTo(const std::string& key, std::size_t index) const {
    std::vector<std::string> path = pathTo(key);
    path.push_back("Index " + std::to_string(index));
    return path;
}

const Json& WireReader::required(const std::string& key) const {
    const auto found = json_.find(key);
    // A missing key carries this object's path without the key, whereas a null value (below)
    // carries the path that ends in the key.
    if (found == json_.end()) {
        throw WireDecodingError(WireDecodingError::Kind::keyNotFound, "\"" + key + "\"", path_,
                                "No value associated with key \"" + key + "\".");
    }
    if (found->is_null()) {
        throw WireDecodingError(WireDecodingError::Kind::valueNotFound, "", pathTo(key),
                                "Expected a value but found null instead.");
    }
    return *found;
}

const Json* WireReader::optional(const std::string& key) const {
    const auto found = json_.find(key);
    // A null member is treated exactly like a missing one, so optional fields accept either.
    if (found == json_.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

int64_t WireReader::int64At(const Json& value, const std::vector<std::string>& path) {
    // A boolean is refused before `wholeInt64` is tried, so `true` is never read as an integer.
    if (!value.is_boolean()) {
        if (const auto number = wholeInt64(value)) {
            return *number;
        }
    }
    // `typeMismatch` is `[[noreturn]]`, so nothing needs to be returned after this call.
    typeMismatch("Int", path, value);
}

std::string WireReader::stringAt(const Json& value, const std::vector<std::string>& path) {
    if (!value.is_string()) {
        typeMismatch("String", path, value);
    }
    return value.get<std::string>();
}

bool WireReader::boolAt(const Json& value, const std::vector<std::string>& path) {
    if (!value.is_boolean()) {
        typeMismatch("Bool", path, value);
    }
    return value.get<bool>();
}

int64_t WireReader::requiredInt64(const std::string& key) const {
    return int64At(required(key), pathTo(key));
}

std::optional<int64_t> WireReader::optionalInt64(const std::string& key) const {
    const Json* value = optional(key);
    return value ? std::optional(int64At(*value, pathTo(key))) : std::nullopt;
}

bool WireReader::requiredBool(const std::string& key) const {
    return boolAt(required(key), pathTo(key));
}

std::optional<bool> WireReader::optionalBool(const std::string& key) const {
    const Json* value = optional(key);
    return value ? std::optional(boolAt(*value, pathTo(key))) : std::nullopt;
}

std::string WireReader::requiredString(const std::string& key) const {
    return stringAt(required(key), pathTo(key));
}

std::optional<std::string> WireReader::optionalString(const std::string& key) const {
    const Json* value = optional(key);
    return value ? std::optional(stringAt(*value, pathTo(key))) : std::nullopt;
}

WireReader WireReader::object(const std::string& key) const {
    return object(key, required(key));
}

WireReader WireReader::object(const std::string& key, const Json& value) const {
    return WireReader(value, pathTo(key));
}

// `value` is normally what `optional(key)` returned; `key` is used only to build the error path.
const Json& WireReader::array(const std::string& key, const Json& value) const {
    if (!value.is_array()) {
        typeMismatch("Array", pathTo(key), value);
    }
    return value;
}

}  // namespace zqb
