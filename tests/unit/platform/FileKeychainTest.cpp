/*
 * Tests a keychain kept in a JSON file, always used through a KeychainStore whose set takes the
 * value first and the key second. Items must outlive the instance that wrote them, sit in a 0600
 * file inside a 0700 directory, and be replaced by renaming a new file over the old one, next to a
 * lock file named after the data file plus ".lock". The helpers read mode bits, contents and
 * sorted directory listings, and FileSizeLimit forces writes to fail. Each test gets a fresh
 * temporary home, and tests that need a second view of the file open another FileKeychain on the
 * same path.
 */
#include "host/AtomicFile.hpp"
#include "host/FileKeychain.hpp"
#include "platform/KeychainStore.hpp"
#include "support/LockHolder.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using zqb::KeychainStore;
namespace host = zqb::host;
namespace status = zqb::host::keychain_status;

namespace {

// Masking with 07777 drops the file-type bits, so a regular file created 0600 compares equal to
// exactly 0600u. A failed stat is recorded as a test failure and yields 0 from the zeroed struct.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string contents(const fs::path& path) {
    std::string bytes;
    // A failed read is recorded as a test failure, and whatever bytes holds is returned.
    EXPECT_EQ(host::AtomicFile::read(path, bytes), host::AtomicFile::ReadStatus::ok);
    return bytes;
}

std::vector<std::string> fileNames(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to compare equal to a sorted
    // expected vector.
    std::sort(names.begin(), names.end());
    return names;
}

// Makes every write beyond `bytes` fail with EFBIG, as a full disk would, for the scope's lifetime.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // With its default action SIGXFSZ would end the test process once a write passes
        // RLIMIT_FSIZE. Ignoring it makes that write fail with EFBIG instead. The old handler is
        // saved so it can be restored.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Only the soft limit is lowered and the hard limit is left as found, which lets the
        // destructor raise the soft limit back.
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler, so the signal is still ignored for as long as the
    // low limit is in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

class FileKeychainTest : public ::testing::Test {
protected:
    zqb::test::TempDir home;
    // The keychain directory does not exist until the first write creates it. Its mode is what the
    // 0700 check looks at.
    fs::path file = home.path() / "vorantel-keychain" / "keychain.json";
    std::shared_ptr<host::FileKeychain> keychain = std::make_shared<host::FileKeychain>(file);
};

TEST_F(FileKeychainTest, DefaultPathIsInTheUsersDataDirectory) {
    // defaultPath is expected to be $XDG_DATA_HOME/vorantel-keychain/keychain.json, the same path
    // the fixture builds under home.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    EXPECT_EQ(host::FileKeychain::defaultPath(), file);
}

TEST_F(FileKeychainTest, ItemsOutliveTheInstanceInAPrivateFile) {
    // "DEVICE-ID" is the value, stored under the key "App-q7r_v2_current_id".
    KeychainStore store(keychain, "");
    ASSERT_TRUE(store.set("DEVICE-ID", "App-q7r_v2_current_id"));
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(permissions(file.parent_path()), 0700u);

    // A new FileKeychain has none of the first instance's memory, so this read can only come from
    // the file.
    KeychainStore later(std::make_shared<host::FileKeychain>(file), "");
    EXPECT_EQ(later.get("App-q7r_v2_current_id"), "DEVICE-ID");
    EXPECT_EQ(later.get("other"), std::nullopt);
    // A missing key answers nullopt and leaves itemNotFound as the last result code.
    EXPECT_EQ(later.lastResultCode(), status::itemNotFound);
}

TEST_F(FileKeychainTest, ModeIsExactEvenUnderAPermissiveUmask) {
    // With umask 0, nothing masks the creation mode, so getting exactly 0600 means the keychain
    // sets that mode itself. The umask is restored before the check.
    const mode_t previous = ::umask(0);
    KeychainStore(keychain, "").set("v", "k");
    ::umask(previous);
    EXPECT_EQ(permissions(file), 0600u);
}

TEST_F(FileKeychainTest, ReplaceSwapsTheWholeFileAndLeavesNoTemporaryFile) {
    KeychainStore store(keychain, "");
    store.set("old", "k");
    struct stat info {};
    ::stat(file.c_str(), &info);
    // The inode is recorded so the second write can be told apart from an in-place rewrite.
    const ino_t inodeBefore = info.st_ino;

    store.set("new", "k");
    ::stat(file.c_str(), &info);
    // A new file was renamed over the old one: readers never see a half-written file.
    EXPECT_NE(info.st_ino, inodeBefore);
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(store.get("k"), "new");
    // Only the data file and the lock file remain. A temporary file left behind by the replace
    // would show up as a third name.
    EXPECT_EQ(fileNames(file.parent_path()),
              (std::vector<std::string>{"keychain.json", "keychain.json.lock"}));
}

TEST_F(FileKeychainTest, FailingWriteKeepsTheStoredIdAndTheFile) {
    KeychainStore store(keychain, "");
    ASSERT_TRUE(store.set("STORED-ID", "current"));
    const std::string before = contents(file);
    {
        // Both JSON texts are longer than 8 bytes, so each new file fails while it is being
        // written. set returns false with ioError, for a changed key and for a new key alike.
        FileSizeLimit limit(8);
        EXPECT_FALSE(store.set("A-MUCH-LONGER-REPLACEMENT-ID", "current"));
        EXPECT_EQ(store.lastResultCode(), status::ioError);
        EXPECT_FALSE(store.set("value", "another"));
    }
    // After the limit is lifted, the file is byte for byte as before and the failed write left no
    // file behind. The store still answers the old id and knows nothing of the refused key.
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(store.get("current"), "STORED-ID");
    EXPECT_EQ(store.get("another"), std::nullopt);
    EXPECT_EQ(fileNames(file.parent_path()),
              (std::vector<std::string>{"keychain.json", "keychain.json.lock"}));
}

// Four threads write 10 keys each, even-numbered threads through keychain and odd ones through
// other. If an instance wrote back a stale copy of the file, some of the 40 keys "t<t>-<i>" would
// be missing for the fresh reader.
TEST_F(FileKeychainTest, InstancesSharingTheFileKeepEachOthersItems) {
    auto other = std::make_shared<host::FileKeychain>(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            KeychainStore store(t % 2 == 0 ? keychain : other, "");
            for (int i = 0; i < 10; ++i) {
                store.set("v" + std::to_string(i), "t" + std::to_string(t) + "-" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    KeychainStore reader(std::make_shared<host::FileKeychain>(file), "");
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(reader.get("t" + std::to_string(t) + "-" + std::to_string(i)), "v" + std::to_string(i));
        }
    }
}

TEST_F(FileKeychainTest, BytesThatAreNotTextSurviveTheFile) {
    // The explicit length keeps the leading NUL. 0xff and a lone 0x80 are never valid UTF-8.
    const std::string bytes("\x00\xff\x80 id", 6);
    KeychainStore store(keychain, "");
    ASSERT_TRUE(store.set(bytes, "binary"));
    KeychainStore later(std::make_shared<host::FileKeychain>(file), "");
    // getData returns the raw bytes. get refuses them as text and records invalidEncoding.
    EXPECT_EQ(later.getData("binary"), bytes);
    EXPECT_EQ(later.get("binary"), std::nullopt);
    EXPECT_EQ(later.lastResultCode(), status::invalidEncoding);
}

TEST_F(FileKeychainTest, UnparsableFileIsKeptAsideOnTheFirstWrite) {
    fs::create_directories(file.parent_path());
    // The file is written without the directory's lock and is not JSON.
    std::ofstream(file) << "{not json";
    zqb::test::LogCapture log;
    KeychainStore store(keychain, "");
    EXPECT_EQ(store.get("k"), std::nullopt);
    EXPECT_EQ(contents(file), "{not json");  // reading alone changes nothing

    // The first write succeeds on a fresh item list and logs one ERROR. The old text is moved to a
    // name starting with "keychain.json.unreadable-".
    EXPECT_TRUE(store.set("v", "k"));
    EXPECT_EQ(store.get("k"), "v");
    EXPECT_EQ(log.count("ERROR [Keychain] The keychain file"), 1u);
    bool keptAside = false;
    for (const auto& name : fileNames(file.parent_path())) {
        // rfind from position 0 is a prefix test. The rest of the name is not fixed, so every
        // entry is scanned.
        if (name.rfind("keychain.json.unreadable-", 0) == 0) {
            keptAside = contents(file.parent_path() / name) == "{not json";
        }
    }
    EXPECT_TRUE(keptAside);
}

TEST_F(FileKeychainTest, EntriesItCannotReadAreWrittenBackUntouched) {
    fs::create_directories(file.parent_path());
    // The second entry has no account or value, yet it must be written back verbatim next to the
    // new item.
    std::ofstream(file) << R"({"items":[{"account":"a","value":"1"},{"future":"entry"}]})";
    KeychainStore store(keychain, "");
    EXPECT_EQ(store.get("a"), "1");
    EXPECT_TRUE(store.set("2", "b"));
    const std::string after = contents(file);
    EXPECT_NE(after.find(R"({"future":"entry"})"), std::string::npos) << after;
    EXPECT_EQ(store.get("b"), "2");
}

}  // namespace

// Another application of the user may keep the keychain's lock for long (stopped, or stuck in a failing
// call): it is waited for within a bound, named once while it lasts, the items are still read, and a
// change waits for the lock rather than risk another process's change.
TEST(FileKeychainLock, ALockKeptByAnotherProcessIsWaitedForWithinABoundAndNamedOnce) {
    zqb::test::TempDir home;
    const fs::path file = home.path() / "vorantel-keychain" / "keychain.json";
    KeychainStore store(std::make_shared<host::FileKeychain>(file), "");
    ASSERT_TRUE(store.set("DEVICE-ID", "current_id"));
    zqb::test::LogCapture log;
    {
        // The lock is held the way another process would hold it. holds() is checked so that the
        // timing assertions below mean something.
        const zqb::test::LockHolder other(file.string() + ".lock");
        ASSERT_TRUE(other.holds());
        auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(store.get("current_id"), "DEVICE-ID");
        const auto firstWait = std::chrono::steady_clock::now() - before;
        // The read waits about the one-second bound named in the warning, between 900 and 1500 ms,
        // and then reads the items without the lock.
        EXPECT_GE(firstWait, std::chrono::milliseconds(900));
        EXPECT_LT(firstWait, std::chrono::milliseconds(1500));

        before = std::chrono::steady_clock::now();
        // The change fails in under 200 ms, so it does not wait the whole bound again while the
        // lock is still held.
        EXPECT_FALSE(store.set("OTHER-ID", "current_id"));
        EXPECT_EQ(store.lastResultCode(), status::ioError);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
        // Exactly one WARNING covers both calls. It names the lock path, the bound and the
        // system's text for the failed lock attempt.
        EXPECT_EQ(log.matching("WARNING"),
                  std::vector<std::string>{"WARNING [Keychain] The keychain was read without its lock, which "
                                           "another process keeps (the lock " +
                                           file.string() +
                                           ".lock stayed with another process for more than 1000 ms: "
                                           "Resource temporarily unavailable); its "
                                           "changes wait until the lock is free"});
    }
    // Once the holder has left its scope, the same store can write again.
    EXPECT_TRUE(store.set("OTHER-ID", "current_id"));
    EXPECT_EQ(store.get("current_id"), "OTHER-ID");
}
