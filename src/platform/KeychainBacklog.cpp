/*
 * Keeps the items the keychain refused in a small JSON file,
 * {"items":[{"account":...,"value":...}]}, so that a later launch can load them and write them
 * again. keep rewrites the whole file atomically, load reads it back and clear deletes it. A null
 * value stands for an item without a value. An empty path turns all three into no-ops.
 */
#include "platform/KeychainBacklog.hpp"

#include "foundation/JsonDepth.hpp"
#include "foundation/JsonParse.hpp"
#include "foundation/JsonRelease.hpp"
#include "foundation/Logger.hpp"
#include "host/AtomicFile.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace zqb {
namespace {

// Three ids of 36 characters under their accounts fit many times over; anything larger is not ours.
constexpr std::size_t kMaxBytes = 64 * 1024;

}  // namespace

KeychainBacklog::Items KeychainBacklog::load() const {
    std::string bytes;
    std::error_code error;
    if (file_.empty()) {
        return {};
    }
    // Reading stops past kMaxBytes, and a file that large counts as failed.
    switch (host::AtomicFile::read(file_, bytes, kMaxBytes, &error)) {
        case host::AtomicFile::ReadStatus::ok:
            break;
        // A missing file is the usual case and stays silent.
        case host::AtomicFile::ReadStatus::missing:
            return {};
        case host::AtomicFile::ReadStatus::failed:
            damaged(error == std::errc::file_too_large
                        ? "holds more than " + std::to_string(kMaxBytes) + " bytes"
                        : error.message());
            return {};
    }
    bool tooDeep = false;
    const auto parsed = JsonParse::plain<nlohmann::json>(bytes, JsonParse::Invalid::discard, &tooDeep);
    if (tooDeep) {
        damaged("is nested deeper than " + std::to_string(maxJsonDepth) + " levels");
    }
    const auto& json = *parsed;
    // A file of another shape gives no items.
    if (!json.is_object() || !json.contains("items") || !json["items"].is_array()) {
        return {};
    }
    Items items;
    for (const auto& entry : json["items"]) {
        if (!entry.is_object() || !entry.contains("account") || !entry["account"].is_string() ||
            !entry.contains("value")) {
            // A malformed entry is skipped on its own, and the rest are still loaded.
            continue;
        }
        const auto& value = entry["value"];
        // A value that is neither a string nor null, such as a number, drops its entry.
        if (value.is_string()) {
            items.emplace_back(entry["account"].get<std::string>(), value.get<std::string>());
        } else if (value.is_null()) {
            items.emplace_back(entry["account"].get<std::string>(), std::nullopt);
        }
    }
    return items;
}

void KeychainBacklog::damaged(const std::string& why) const {
    Logger::writeLog(ZQBLogLevel::warning, "[Keychain] The file " + file_.string() + " " + why +
                                               "; the identifiers it keeps, if any, are passed over");
}

bool KeychainBacklog::keep(const Items& items) const {
    if (file_.empty()) {
        return false;
    }
    nlohmann::json json = nlohmann::json::object();
    const JsonReleasedOnExit released(json);
    auto& entries = json["items"] = nlohmann::json::array();
    for (const auto& [account, value] : items) {
        nlohmann::json entry = nlohmann::json::object();
        entry["account"] = account;
        entry["value"] = value ? nlohmann::json(*value) : nlohmann::json();
        entries.push_back(std::move(entry));
    }
    std::string bytes;
    try {
        bytes = json.dump();
    } catch (const nlohmann::json::exception&) {
        return false;  // an account that is not UTF-8 (a bundle name taken from the executable's file name)
    }
    // Answers whether the atomic write succeeded. The file gets the private file mode.
    return host::AtomicFile::write(file_, bytes, host::kPrivateFileMode);
}

void KeychainBacklog::clear() const {
    if (!file_.empty()) {
        // Errors, a missing file among them, are ignored.
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
}

}  // namespace zqb
