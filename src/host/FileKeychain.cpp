/*
 * Keeps keychain items in one JSON object whose "items" array holds one entry per item; account,
 * value and access group are stored as a string when they are valid UTF-8 and as a byte array
 * otherwise. `transact` serialises threads with `mutex_`, tries the cross-process lock, loads the
 * file into `Contents` and passes the items to the change callback. It writes the whole file back
 * through `AtomicFile` only when the callback succeeds and reports a change while the lock is
 * held. Entries that fail to parse stay in `Contents::unreadable` and are written back unchanged
 * after the readable items. A file that does not parse is renamed aside before the new one is
 * written.
 */
#include "host/FileKeychain.hpp"

#include "foundation/JsonParse.hpp"
#include "foundation/JsonRelease.hpp"

#include "foundation/Logger.hpp"
#include "foundation/TextUtils.hpp"
#include "host/AtomicFile.hpp"
#include "host/FileLock.hpp"
#include "host/Files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

namespace zqb::host {

namespace {

using Json = nlohmann::ordered_json;

// Maps each value to its JSON name in both directions. When saving, an item whose value has no
// entry is written without an "accessible" key. When loading, an unknown name makes the whole
// entry unreadable.
constexpr std::array<std::pair<KeychainAccessibility, const char*>, 5> kAccessibilityNames{{
    {KeychainAccessibility::whenUnlocked, "whenUnlocked"},
    {KeychainAccessibility::whenUnlockedThisDeviceOnly, "whenUnlockedThisDeviceOnly"},
    {KeychainAccessibility::afterFirstUnlock, "afterFirstUnlock"},
    {KeychainAccessibility::afterFirstUnlockThisDeviceOnly, "afterFirstUnlockThisDeviceOnly"},
    {KeychainAccessibility::whenPasscodeSetThisDeviceOnly, "whenPasscodeSetThisDeviceOnly"},
}};

// Texts are kept as JSON strings; bytes that are not UTF-8 as an array of byte values, so nothing is altered.
Json bytesToJson(const std::string& bytes) {
    // For example, "abc" is stored as "abc", while the two bytes 0xFF 0x41 are not valid UTF-8 and
    // become [255, 65].
    if (text::isValidUtf8(bytes)) {
        return bytes;
    }
    Json array = Json::array();
    for (const unsigned char byte : bytes) {
        array.push_back(static_cast<int>(byte));
    }
    return array;
}

// Accepts a string, or an array made only of unsigned integers up to 255. A negative number, a
// fraction or 256 makes it return false, and `bytes` may then be partly filled.
bool bytesFromJson(const Json& json, std::string& bytes) {
    if (json.is_string()) {
        bytes = json.get<std::string>();
        return true;
    }
    if (!json.is_array()) {
        return false;
    }
    bytes.clear();
    for (const auto& element : json) {
        if (!element.is_number_unsigned() || element.get<uint64_t>() > 255) {
            return false;
        }
        bytes.push_back(static_cast<char>(element.get<uint64_t>()));
    }
    return true;
}

// "account" and "value" are required. "accessGroup", "synchronizable" and "accessible" are
// optional and keep the item's defaults when absent. Any field of the wrong type rejects the whole
// entry, which `load` then keeps raw as unreadable.
bool itemFromJson(const Json& json, KeychainItem& item) {
    if (!json.is_object() || !json.contains("account") || !json.contains("value") ||
        !bytesFromJson(json["account"], item.account) || !bytesFromJson(json["value"], item.value)) {
        return false;
    }
    if (json.contains("accessGroup") && !bytesFromJson(json["accessGroup"], item.accessGroup)) {
        return false;
    }
    if (json.contains("synchronizable")) {
        if (!json["synchronizable"].is_boolean()) {
            return false;
        }
        item.synchronizable = json["synchronizable"].get<bool>();
    }
    if (json.contains("accessible")) {
        const Json& accessible = json["accessible"];
        const auto it =
            std::find_if(kAccessibilityNames.begin(), kAccessibilityNames.end(), [&](const auto& entry) {
                // Not `accessible == entry.second`: that makes a JSON text of the
                // name, in a call that may not throw.
                return accessible.is_string() && accessible.get_ref<const std::string&>() == entry.second;
            });
        if (it == kAccessibilityNames.end()) {
            return false;
        }
        item.accessible = it->first;
    }
    return true;
}

// `ordered_json` keeps insertion order, so keys are always written as account, accessGroup,
// synchronizable, accessible, value.
Json itemToJson(const KeychainItem& item) {
    Json json = Json::object();
    json["account"] = bytesToJson(item.account);
    json["accessGroup"] = bytesToJson(item.accessGroup);
    json["synchronizable"] = item.synchronizable;
    for (const auto& [accessible, name] : kAccessibilityNames) {
        if (accessible == item.accessible) {
            json["accessible"] = name;
        }
    }
    json["value"] = bytesToJson(item.value);
    return json;
}

}  // namespace

struct FileKeychain::Contents {
    std::vector<KeychainItem> items;
    // Entries this version cannot read (written by a later one, or damaged): written back untouched.
    std::vector<Json> unreadable;
};

// The lock file is kept beside the keychain file, with ".lock" added to its name.
FileKeychain::FileKeychain(std::filesystem::path file)
    : file_(std::move(file)), processLock_(file_.parent_path() / (file_.filename().string() + ".lock")) {}

std::filesystem::path FileKeychain::defaultPath() {
    const std::filesystem::path userData = Files::userDataDirectory();
    // An empty path makes every `transact` answer `ioError`.
    return userData.empty() ? userData : userData / kKeychainFolderName / "keychain.json";
}

FileKeychain::LoadResult FileKeychain::load(Contents& contents) {
    std::string bytes;
    switch (AtomicFile::read(file_, bytes)) {
        case AtomicFile::ReadStatus::missing:
            // `contents` stays empty, so a change starts from no items and creates the file.
            return LoadResult::missing;
        case AtomicFile::ReadStatus::failed:
            return LoadResult::failed;
        case AtomicFile::ReadStatus::ok:
            break;
    }
    bool tooDeep = false;
    // With `discard`, a parse error yields a discarded value instead of throwing, and that value
    // is tested below.
    const auto parsed = JsonParse::plain<Json>(bytes, JsonParse::Invalid::discard, &tooDeep);
    const Json& json = *parsed;
    if (tooDeep && !tooDeepTold_) {
        // Another process's text, or a damaged disk's: the file is set aside as any other that does not read.
        tooDeepTold_ = true;
        Logger::writeLog(ZQBLogLevel::warning, "[Keychain] The keychain file " + file_.string() +
                                                   " is nested deeper than " + std::to_string(maxJsonDepth) +
                                                   " levels and is read as a damaged file");
    }
    // On any of these the contents stay empty; `transact` may still run the change on no items,
    // and it moves the damaged file aside before saving.
    if (json.is_discarded() || !json.is_object() || !json.contains("items") || !json["items"].is_array()) {
        return LoadResult::unparsable;
    }
    // Reset only after a good parse, so a file that stays too deep is warned about once.
    tooDeepTold_ = false;
    for (const auto& entry : json["items"]) {
        KeychainItem item;
        if (itemFromJson(entry, item)) {
            contents.items.push_back(std::move(item));
        } else {
            contents.unreadable.push_back(entry);
        }
    }
    return LoadResult::ok;
}

bool FileKeychain::save(const Contents& contents) const {
    Json json = Json::object();
    const JsonReleasedOnExit released(json);
    auto& items = json["items"] = Json::array();
    for (const auto& item : contents.items) {
        items.push_back(itemToJson(item));
    }
    // Unreadable entries are appended after all readable items, so their place relative to those
    // items can change on each save.
    for (const auto& entry : contents.unreadable) {
        items.push_back(entry);
    }
    return AtomicFile::write(file_, json.dump(), kPrivateFileMode);
}

void FileKeychain::moveAsideUnparsable() const {
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::filesystem::path aside = file_;
    // For example, keychain.json becomes keychain.json.unreadable-<milliseconds since the epoch>.
    // The log line below is written whether or not the rename succeeds.
    aside += ".unreadable-" + std::to_string(stamp);
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    Logger::writeLog(ZQBLogLevel::error, "[Keychain] The keychain file " + file_.string() +
                                             " could not be read; it was kept as " + aside.string() +
                                             " and a new one is started");
}

int32_t FileKeychain::transact(const Change& change) {
    // Serialises this process's threads, which `RepeatedFileLock` requires of its owner.
    std::lock_guard threadLock(mutex_);
    // Without a user data directory there is no file; why was logged where that was found.
    if (file_.empty() || !AtomicFile::ensureDirectory(file_.parent_path(), kPrivateFolderMode)) {
        return keychain_status::ioError;
    }
    std::optional<FileLock> processLock;
    // The file is only ever replaced whole, so it is read as well without the lock; a change is not made
    // without it, or another process's change made meanwhile would be lost.
    processLock_.take(processLock, [](const char* reason) {
        Logger::writeLog(
            ZQBLogLevel::warning,
            std::string("[Keychain] The keychain was read without its lock, which another process "
                        "keeps (") +
                reason + "); its changes wait until the lock is free");
    });

    Contents contents;
    const LoadResult loaded = load(contents);
    if (loaded == LoadResult::failed) {
        return keychain_status::ioError;
    }
    bool changed = false;
    const int32_t status = change(contents.items, changed);
    // A failure, or a change that altered nothing, returns without writing, so reads still succeed
    // without the process lock.
    if (status != keychain_status::success || !changed) {
        return status;
    }
    // A real change made without the lock is discarded rather than risk overwriting another
    // process's change.
    if (!processLock) {
        return keychain_status::ioError;
    }
    if (loaded == LoadResult::unparsable) {
        moveAsideUnparsable();
    }
    // `AtomicFile::write` replaces the file whole, so on failure the previous file is left as it
    // was.
    return save(contents) ? status : keychain_status::ioError;
}

}  // namespace zqb::host
