/*
 * Gathers device facts on Linux. The os-release text is read once and cached, with `uname` as the
 * fallback. The maker comes from the firmware's vendor file, and the locale is parsed from the
 * environment at every call. The screen is guarded by `mutex_`. Vendor identifiers live in
 * `vendorIds_` under `vendorMutex_`: `vendorIdNoLock` hands back a written entry as it is, and
 * otherwise asks `VendorIdFile` to keep a pending, restored or new UUID. When that write stays
 * pending, it schedules a retry that holds only a weak pointer to the device.
 */
#include "host/Device.hpp"

#include "foundation/TextUtils.hpp"
#include "host/AtomicFile.hpp"
#include "host/Files.hpp"

#include <sys/utsname.h>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace zqb::host {

namespace {

struct Uname {
    std::string sysname;
    std::string release;
    std::string machine;
};

// When `uname` fails, all three fields come back empty: `systemName` then answers "Linux" and
// `machine` answers an empty text.
Uname readUname() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return {};
    }
    return {names.sysname, names.release, names.machine};
}

// The first of the two paths that reads successfully wins; the result is absent only when neither
// can be read.
std::optional<std::string> readOsReleaseFile() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::string text;
        if (AtomicFile::read(path, text) == AtomicFile::ReadStatus::ok) {
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace

Device::Device(std::function<std::string()> bundleIdentifier,
               std::optional<std::filesystem::path> vendorIdFile, Scheduler retries)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      vendorIdPath_(std::move(vendorIdFile)),
      retries_(std::move(retries)) {}

// Cancels a retry still scheduled; a retry that already started finds the weak pointer expired
// instead.
Device::~Device() {
    if (retry_) {
        retry_->invalidate();
    }
}

std::filesystem::path Device::defaultVendorIdPath() {
    const std::filesystem::path userData = Files::userDataDirectory();
    // With no user data directory the empty path is returned as is, so it never becomes a relative
    // path under the working directory.
    return userData.empty() ? userData : userData / kKeychainFolderName / "vendor-ids.json";
}

std::optional<std::string> Device::readOsRelease(std::string_view key) const {
    // Read once: the system's name and version do not change while the process runs.
    std::call_once(osReleaseRead_, [this] { osRelease_ = readOsReleaseFile(); });
    // An absent file is cached as absent too, so it is not looked for again.
    if (!osRelease_) {
        return std::nullopt;
    }
    auto value = osReleaseValue(*osRelease_, key);
    // An empty value counts as missing, so `VERSION_ID=""` falls back to `uname`'s release.
    if (value && !value->empty()) {
        return text::repairUtf8(*value);
    }
    return std::nullopt;
}

std::string Device::systemName() const {
    if (auto name = readOsRelease("NAME")) {
        return *name;
    }
    const std::string sysname = readUname().sysname;
    return sysname.empty() ? "Linux" : text::repairUtf8(sysname);
}

std::string Device::systemVersion() const {
    if (auto version = readOsRelease("VERSION_ID")) {
        return *version;
    }
    return text::repairUtf8(readUname().release);
}

std::string Device::manufacturer() const {
    std::string text;
    if (AtomicFile::read("/sys/class/dmi/id/sys_vendor", text) == AtomicFile::ReadStatus::ok) {
        const auto end = text.find_last_not_of(" \t\r\n");
        // Trims trailing whitespace, so "QEMU\n" becomes "QEMU". Text made only of whitespace
        // gives npos, erase(0) empties it, and "unknown" is answered.
        text.erase(end == std::string::npos ? 0 : end + 1);
        if (!text.empty()) {
            return text::repairUtf8(text);
        }
    }
    return "unknown";
}

std::string Device::machine() const {
    return readUname().machine;
}

std::optional<Device::Locale> Device::currentLocale() {
    // Read afresh at every call: the host may switch its locale while running.
    for (const char* variable : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            // The first variable that is set decides. An `LC_ALL` of "C" gives no locale and
            // `LANG` is never consulted.
            return parseLocale(value);
        }
    }
    return std::nullopt;
}

std::vector<std::string> Device::preferredLanguages() const {
    const auto locale = currentLocale();
    if (!locale) {
        return {};
    }
    // For example, "pt_BR.UTF-8" gives "pt-BR" and "de_DE" gives "de-DE"; a locale without a
    // region gives the language alone.
    return {locale->region.empty() ? locale->language : locale->language + "-" + locale->region};
}

std::optional<std::string> Device::regionCode() const {
    const auto locale = currentLocale();
    if (!locale || locale->region.empty()) {
        return std::nullopt;
    }
    return locale->region;
}

std::optional<Device::Locale> Device::parseLocale(std::string_view name) {
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, name.find_first_of(".@"));
    const std::size_t underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    const std::string_view region = underscore == std::string_view::npos ? "" : name.substr(underscore + 1);
    if (language.size() < 2 || language.size() > 3 || !zqb::text::allBytes(language, std::isalpha)) {
        return std::nullopt;  // ISO 639 codes only: also refuses "C" and "POSIX"
    }
    Locale locale;
    for (const unsigned char c : language) {
        locale.language.push_back(static_cast<char>(std::tolower(c)));
    }
    // A region that fails both tests, such as "Brazil", is dropped while the language is kept.
    // Three digits such as "es_419" keep "419".
    if ((region.size() == 2 && zqb::text::allBytes(region, std::isalpha)) ||
        (region.size() == 3 && zqb::text::allBytes(region, std::isdigit))) {
        for (const unsigned char c : region) {
            locale.region.push_back(static_cast<char>(std::toupper(c)));
        }
    }
    return locale;
}

std::optional<std::string> Device::osReleaseValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The key must be followed at once by '=', so looking up NAME skips "NAME_X=..." and a
        // line that is just "NAME".
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') {
            continue;
        }
        std::string_view raw = line.substr(key.size() + 1);
        while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back())) != 0) {
            raw.remove_suffix(1);
        }
        // Quotes are stripped only when both ends match. Inside double quotes a backslash takes
        // the next character literally, so "a\"b" yields a"b; single-quoted text is copied
        // verbatim.
        if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
            const char quote = raw.front();
            raw = raw.substr(1, raw.size() - 2);
            std::string value;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
                    ++i;
                }
                value.push_back(raw[i]);
            }
            return value;
        }
        // An unquoted value keeps any leading spaces; only trailing whitespace was removed.
        return std::string(raw);
    }
    return std::nullopt;
}

int64_t Device::secondsFromGMT(double secondsSince1970) const {
    if (!std::isfinite(secondsSince1970)) {
        return 0;
    }
    // Picks up a changed TZ; localtime_r alone may keep the zone it read first.
    ::tzset();
    // `floor` rounds negative fractions down, so -0.5 becomes second -1. A non-finite input or a
    // failed conversion gives an offset of 0.
    const std::time_t moment = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm local{};
    if (::localtime_r(&moment, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
}

std::optional<ScreenInfo> Device::screen() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

void Device::setScreen(std::optional<ScreenInfo> screen) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
}

std::optional<std::string> Device::identifierForVendor() const {
    // The bundle identifier callback runs before the lock is taken, so it never runs with
    // `vendorMutex_` held.
    const std::string bundleIdentifier = bundleIdentifier_();
    std::lock_guard lock(vendorMutex_);
    return vendorIdNoLock(bundleIdentifier).id;
}

void Device::restoreIdentifierForVendor(const std::string& identifier) {
    if (!VendorIdFile::isIdentifier(identifier)) {
        return;
    }
    const std::string bundleIdentifier = bundleIdentifier_();
    std::lock_guard lock(vendorMutex_);
    // An identifier this process has answered stays: the launch's requests already carry it.
    if (!vendorIds_.contains(bundleIdentifier)) {
        restoredIds_[bundleIdentifier] = identifier;
    }
}

const Device::VendorId& Device::vendorIdNoLock(const std::string& bundleIdentifier) const {
    auto it = vendorIds_.find(bundleIdentifier);
    // A written entry is answered without touching the file; a pending one goes to the file again.
    if (it != vendorIds_.end() && !it->second.pending) {
        return it->second;
    }
    if (!vendorIdFile_) {
        // The path is resolved at first need, not in the constructor.
        vendorIdFile_.emplace(vendorIdPath_ ? *vendorIdPath_ : defaultVendorIdPath());
    }
    // The one made before and not written yet, else one an earlier launch could not keep, else a new one.
    std::string wanted;
    if (it != vendorIds_.end()) {
        wanted = it->second.id;
    } else if (const auto restored = restoredIds_.find(bundleIdentifier); restored != restoredIds_.end()) {
        wanted = restored->second;
    } else {
        wanted = text::uuidString();
    }
    // The file gets the repaired bundle identifier while the map keeps the raw one as its key; the
    // id stored is whatever `keep` returns.
    VendorIdFile::Kept kept = vendorIdFile_->keep(text::repairUtf8(bundleIdentifier), wanted);
    it = vendorIds_.insert_or_assign(bundleIdentifier, VendorId{std::move(kept.id), kept.pending}).first;
    if (kept.pending) {
        retryPendingNoLock();
    }
    return it->second;
}

void Device::retryPendingNoLock() const {
    // Nothing is scheduled without a scheduler factory, or while an earlier retry is still valid.
    if (!retries_ || (retry_ && retry_->isValid())) {
        return;
    }
    const std::weak_ptr<const Device> weak = weak_from_this();
    // The weak pointer is expired when no shared pointer owns the device, and then no retry is
    // made.
    if (weak.expired()) {
        return;
    }
    const auto scheduler = retries_();
    if (!scheduler) {
        return;
    }
    retry_ = scheduler->runAfter(vendorIdRetryMs, [weak] {
        const auto device = weak.lock();
        if (!device) {
            return;
        }
        std::lock_guard lock(device->vendorMutex_);
        // Reset first, so a still-pending entry below can schedule the next retry through
        // `retryPendingNoLock`.
        device->retry_.reset();
        // Each pending one is kept again; one still not written schedules the next retry.
        for (const auto& [bundleIdentifier, vendorId] : std::map(device->vendorIds_)) {
            if (vendorId.pending) {
                device->vendorIdNoLock(bundleIdentifier);
            }
        }
    });
}

}  // namespace zqb::host
