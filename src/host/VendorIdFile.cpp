/*
 * Keeps one vendor identifier per key in a JSON object file that several processes share. `keep`
 * makes sure the folder exists, tries the file's lock, reads the file through `read`, and answers
 * the identifier already stored for the key. Only when none is stored and the lock is held does it
 * add `wanted` and replace the file whole. `fail` logs each failure line once, until a write
 * succeeds again.
 */
#include "host/VendorIdFile.hpp"

#include "foundation/JsonDepth.hpp"
#include "foundation/JsonParse.hpp"
#include "foundation/JsonRelease.hpp"
#include "foundation/Logger.hpp"
#include "host/AtomicFile.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <optional>

namespace zqb::host {

namespace {

using Json = nlohmann::ordered_json;

// Ends every failure line, since the identifier stays pending and a later `keep` retries the
// write.
constexpr const char* kLater = "; the vendor identifier is written there once it can be";

}  // namespace

bool VendorIdFile::isIdentifier(const std::string& text) {
    // The 8-4-4-4-12 form: 36 characters, dashes at 8, 13, 18 and 23, hex digits of either case
    // elsewhere.
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
}

// The lock is a sibling file: "vendor-ids.json" is locked through "vendor-ids.json.lock".
VendorIdFile::VendorIdFile(std::filesystem::path file)
    : file_(std::move(file)), lock_(file_.parent_path() / (file_.filename().string() + ".lock")) {}

template <typename Json>
bool VendorIdFile::read(Json& ids) {
    std::string bytes;
    switch (AtomicFile::read(file_, bytes)) {
        case AtomicFile::ReadStatus::ok:
            break;
        case AtomicFile::ReadStatus::missing:
            // No file yet: `ids` stays the caller's empty object, and writing it loses nothing.
            return true;
        case AtomicFile::ReadStatus::failed:
            return false;
    }
    bool tooDeep = false;
    auto parsed = JsonParse::plain<Json>(bytes, JsonParse::Invalid::discard, &tooDeep);
    if (tooDeep && !tooDeepTold_) {
        // Another process's text, or a damaged disk's: replaced as any other that does not read.
        tooDeepTold_ = true;
        Logger::writeLog(ZQBLogLevel::warning, "[Platform] The vendor identifiers file " + file_.string() +
                                                   " is nested deeper than " + std::to_string(maxJsonDepth) +
                                                   " levels and is read as a damaged file");
    }
    // Text that parses to no object leaves `ids` empty and still answers true, so the next write
    // replaces it.
    if (parsed->is_object()) {
        tooDeepTold_ = false;
        ids = std::move(*parsed);
    }
    return true;
}

void VendorIdFile::fail(const std::string& line) {
    if (!failureTold_) {
        failureTold_ = true;
        Logger::writeLog(ZQBLogLevel::error, line);
    }
}

VendorIdFile::Kept VendorIdFile::keep(const std::string& key, const std::string& wanted) {
    // Without a user data directory there is no file; why was logged where that was found.
    if (file_.empty()) {
        // Not pending: with no path, no later call could ever write it.
        return {wanted, false};
    }
    if (!AtomicFile::ensureDirectory(file_.parent_path(), kPrivateFolderMode)) {
        fail("[Platform] Cannot create " + file_.parent_path().string() + kLater);
        return {wanted, true};
    }
    std::optional<FileLock> lock;
    // The file is replaced whole, so it is read as well without the lock, but an id is not added to it:
    // another application's added meanwhile would be lost.
    lock_.take(lock, [](const char* reason) {
        Logger::writeLog(ZQBLogLevel::warning,
                         std::string("[Platform] The vendor identifiers were read without their lock, which "
                                     "another process keeps (") +
                             reason + "); a new one is written once the lock is free");
    });
    Json ids = Json::object();
    const JsonReleasedOnExit releasedIds(ids);
    if (!read(ids)) {
        fail("[Platform] Cannot read " + file_.string() + kLater);
        return {wanted, true};
    }
    // A stored entry wins only when it is a string in identifier form; anything else is
    // overwritten once the lock is held.
    if (const auto it = ids.find(key);
        it != ids.end() && it->is_string() && isIdentifier(it->get_ref<const std::string&>())) {
        return {it->get<std::string>(), false};
    }
    // Without the lock the file is not written, so `wanted` stays pending.
    if (!lock) {
        return {wanted, true};
    }
    ids[key] = wanted;
    if (!AtomicFile::write(file_, ids.dump(), kPrivateFileMode)) {
        fail("[Platform] Cannot write " + file_.string() + kLater);
        return {wanted, true};
    }
    // A successful write re-arms `fail`, so a later failure is logged again.
    failureTold_ = false;
    return {wanted, false};
}

}  // namespace zqb::host
