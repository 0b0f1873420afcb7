#pragma once

#include "host/FileLock.hpp"

#include <filesystem>
#include <string>

namespace zqb::host {

// The vendor identifiers of the user's applications, one per bundle identifier, in one JSON object kept in
// a file that they all share (<user data directory>/vorantel-keychain/vendor-ids.json, mode 0600). Each
// change reads the file afresh under the file's lock and replaces it whole. The object's owner serialises
// the calls.
class VendorIdFile {
public:
    // An empty path keeps nothing: there is no user data directory.
    explicit VendorIdFile(std::filesystem::path file);

    struct Kept {
        std::string id;
        // The id is still to be written: the file could not be read or written, or another process keeps
        // its lock. Keeping it again later writes it, unless another process has kept one meanwhile.
        bool pending = false;
    };

    // The identifier the file keeps for `key`; when it keeps none, `wanted` is added to it and answered.
    Kept keep(const std::string& key, const std::string& wanted);

    const std::filesystem::path& path() const { return file_; }

    // Whether `text` has the form of an identifier the file keeps (a UUID's text).
    static bool isIdentifier(const std::string& text);

private:
    // Reads the file's object into `ids` (empty when there is no file, or one that does not read); false
    // when the file is there but cannot be read, which writing over would drop the other applications' ids.
    template <typename Json>
    bool read(Json& ids);
    // Logs `line` as an ERROR once until a write succeeds.
    void fail(const std::string& line);

    const std::filesystem::path file_;
    RepeatedFileLock lock_;
    bool failureTold_ = false;
    // Whether the file was found nested too deep since it last read: told once while it lasts.
    bool tooDeepTold_ = false;
};

}  // namespace zqb::host
