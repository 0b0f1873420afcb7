// The files the library shares with the user's other applications (the keychain and the vendor identifiers)
// and the ones of its data folder that it reads at a start (the keychain's backlog, the engine plug-in's
// legacy file), as another process or a damaged disk may leave them: a text nested far deeper than any the
// library reads costs the host nothing but the file's fallback and one WARNING; and a first launch whose
// vendor identifier could not be written (another process kept the locks, the disk was full) keeps its
// device id at the next launch. The library runs with the Linux keychain and device on files of the test's.
#include "integration/EndToEndFixture.hpp"

#include "host/Device.hpp"
#include "host/FileKeychain.hpp"
#include "migration/SDKMigrationManager.hpp"
#include "support/LockHolder.hpp"
#include "support/LogCapture.hpp"
#include "support/PrivateMount.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zqb {
namespace {

using test::EndToEndTest;
using test::settleAll;
using test::waitUntil;

class AnalyticsEndToEndSharedFiles : public EndToEndTest {
protected:
    AnalyticsEndToEndSharedFiles() { replyWithConfiguration(); }

    // The user's keychain folder; `keychainFolder_` when a test moves it.
    std::filesystem::path keychainFolder() const { return keychainFolder_; }
    std::filesystem::path dataFolder() const { return environment.directory() / SQLiteProvider::folderName; }

    // What a new process of the application finds: the Linux keychain and device on the test's folder,
    // made afresh, so that nothing this process kept in memory carries over.
    void useFreshKeychainAndDevice() {
        auto& shared = host::Environment::shared();
        shared.setKeychain(std::make_shared<host::FileKeychain>(keychainFolder() / "keychain.json"));
        shared.setDevice(std::make_shared<host::Device>(
            [] { return std::string(test::ScopedEnvironment::kBundleIdentifier); },
            keychainFolder() / "vendor-ids.json",
            [] { return host::Environment::shared().delayedScheduler(); }));
    }

    // One launch of a host that records `count` events, asks for its device id, and leaves: every event
    // reaches the gateway. Answers the device id.
    std::string launch(const std::string& batch, int count) {
        useFreshKeychainAndDevice();
        // Later than a session lasts: the launch opens one of its own.
        environment.advance(kRelaunchAfterMs);
        gateway.clearRequests();
        ZQBHost::applicationDidBecomeActive();
        start();
        for (int index = 0; index < count; ++index) {
            ZQBAnalytics::customEvent(batch + "-" + std::to_string(index));
        }
        const std::string id = deviceId();
        goToBackground();
        for (int index = 0; index < count; ++index) {
            EXPECT_TRUE(waitForCustomEvent(batch + "-" + std::to_string(index))) << batch << " " << index;
        }
        Core::destroy();
        settleAll();
        return id;
    }

    static constexpr int64_t kRelaunchAfterMs = 3600000;

    std::filesystem::path keychainFolder_ = environment.directory() / "vorantel-keychain";
};

// `depth` arrays or objects one in the other.
std::string nestedText(std::size_t depth, bool objects) {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += objects ? R"({"a":)" : "[";
    }
    text += objects ? "1" : "";
    text.append(depth, objects ? '}' : ']');
    return text;
}

class AnalyticsEndToEndDeepFiles : public AnalyticsEndToEndSharedFiles {
protected:
    // For each depth and form, a launch that finds `file` holding the text: the host gets through, and the
    // file is named in one WARNING; `fallback` then checks what became of it, given the form and the
    // launch's device id.
    template <typename Fallback>
    void launchOverDeepFile(const std::filesystem::path& file, Fallback&& fallback) {
        int launchNumber = 0;
        for (const std::size_t depth : {std::size_t{2000}, std::size_t{80000}}) {
            for (const bool objects : {false, true}) {
                SCOPED_TRACE(std::to_string(depth) + (objects ? " objects" : " arrays"));
                std::filesystem::remove_all(keychainFolder());
                std::filesystem::remove_all(dataFolder());
                std::filesystem::create_directories(file.parent_path());
                std::ofstream(file) << nestedText(depth, objects);
                test::LogCapture log(ZQBLogLevel::warning);
                const std::string id = launch("launch" + std::to_string(launchNumber++), 20);
                const auto warnings = log.matching("WARNING");
                ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(log.texts());
                EXPECT_NE(warnings.front().find(file.string()), std::string::npos) << warnings.front();
                fallback(objects, id);
            }
        }
    }
};

TEST_F(AnalyticsEndToEndDeepFiles, TheKeychainIsSetAsideAndStartedAnew) {
    const auto file = keychainFolder() / "keychain.json";
    launchOverDeepFile(file, [&](bool, const std::string&) {
        std::size_t setAside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(keychainFolder())) {
            setAside += entry.path().filename().string().starts_with("keychain.json.unreadable-") ? 1 : 0;
        }
        EXPECT_EQ(setAside, 1u);
        const auto items = nlohmann::json::parse(std::ifstream(file), nullptr, false);
        EXPECT_TRUE(items.is_object() && items.contains("items") && !items["items"].empty());
    });
}

TEST_F(AnalyticsEndToEndDeepFiles, TheVendorIdentifiersAreWrittenAnew) {
    const auto file = keychainFolder() / "vendor-ids.json";
    launchOverDeepFile(file, [&](bool, const std::string&) {
        const auto ids = nlohmann::json::parse(std::ifstream(file), nullptr, false);
        ASSERT_TRUE(ids.is_object());
        EXPECT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids.value(test::ScopedEnvironment::kBundleIdentifier, ""),
                  host::Environment::shared().device()->identifierForVendor());
    });
}

TEST_F(AnalyticsEndToEndDeepFiles, TheKeychainBacklogIsPassedOver) {
    launchOverDeepFile(dataFolder() / "keychain-backlog.json", [&](bool, const std::string& id) {
        // A new device's: the vendor identifier, in the keychain.
        EXPECT_EQ(id, host::Environment::shared().device()->identifierForVendor());
        const auto keychain = nlohmann::json::parse(std::ifstream(keychainFolder() / "keychain.json"));
        EXPECT_NE(keychain.dump().find(id), std::string::npos);
    });
}

TEST_F(AnalyticsEndToEndDeepFiles, TheLegacyFileIsNotMigrated) {
    const auto file = dataFolder() / kApplicationKey / SDKMigrationManager::jsonFileName;
    launchOverDeepFile(file, [&](bool, const std::string&) {
        // Nested arrays are no record, nested objects one without a user: the import waits for a later
        // launch.
        Connection reader((dataFolder() / SQLiteProvider::fileName).string());
        Statement statement(reader, "SELECT isMigrated FROM projects");
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.cursor().row().at(0), SQLiteValue(int64_t{0}));
        EXPECT_EQ(rowCount("users"), 1);
    });
}

class AnalyticsEndToEndVendorIdKept : public AnalyticsEndToEndSharedFiles {
protected:
    // The id vendor-ids.json keeps for the application, or "".
    std::string keptVendorId() const {
        const auto ids =
            nlohmann::json::parse(std::ifstream(keychainFolder() / "vendor-ids.json"), nullptr, false);
        return ids.is_object() ? ids.value(test::ScopedEnvironment::kBundleIdentifier, "") : "";
    }
};

// Another application keeps the keychain's and the vendor identifiers' locks over the whole first launch:
// the identifiers wait in the data folder, and the next launch, with the locks free, takes the same id.
TEST_F(AnalyticsEndToEndVendorIdKept, ALaunchAfterOneWhoseLocksAnotherProcessKeptTakesItsDeviceId) {
    std::filesystem::create_directories(keychainFolder());
    std::string first;
    {
        const test::LockHolder keychain(keychainFolder() / "keychain.json.lock");
        const test::LockHolder vendorIds(keychainFolder() / "vendor-ids.json.lock");
        ASSERT_TRUE(keychain.holds() && vendorIds.holds());
        first = launch("locked", 5);
        EXPECT_EQ(keptVendorId(), "");
    }
    EXPECT_EQ(launch("free", 5), first);
    EXPECT_EQ(keptVendorId(), first);
    EXPECT_EQ(launch("later", 5), first);
}

// The locks are let go while the first launch runs: its vendor identifier is written in that launch.
TEST_F(AnalyticsEndToEndVendorIdKept, AVendorIdMadeWhileTheLockWasKeptIsWrittenOnceItIsFree) {
    std::filesystem::create_directories(keychainFolder());
    auto vendorIds = std::make_unique<test::LockHolder>(keychainFolder() / "vendor-ids.json.lock");
    ASSERT_TRUE(vendorIds->holds());
    useFreshKeychainAndDevice();
    start();
    const std::string first = deviceId();
    EXPECT_EQ(keptVendorId(), "");
    vendorIds.reset();
    advance(host::Device::vendorIdRetryMs);
    EXPECT_EQ(keptVendorId(), first);
    goToBackground();
    Core::destroy();
    settleAll();
    EXPECT_EQ(launch("next", 5), first);
}

// The user's data home is full at the first launch, and has room again before it ends.
class AnalyticsEndToEndVendorIdFullDisk : public AnalyticsEndToEndVendorIdKept {
protected:
    // Mounted before the fixture starts any thread: threads started earlier would not see the mount.
    static void SetUpTestSuite() { disk_ = std::make_unique<test::SmallFileSystem>(512 * 1024); }
    static void TearDownTestSuite() { disk_.reset(); }

    void SetUp() override {
        if (!disk_->refusal().empty()) {
            GTEST_SKIP() << "no small file system to fill here: " << disk_->refusal();
        }
        keychainFolder_ = disk_->path() / "vorantel-keychain";
        std::filesystem::create_directories(keychainFolder_);
    }
    void TearDown() override {
        if (disk_->refusal().empty()) {
            Core::destroy();
            settleAll();
            disk_->giveBack();
            std::filesystem::remove_all(keychainFolder_);
        }
    }

    static inline std::unique_ptr<test::SmallFileSystem> disk_;
};

TEST_F(AnalyticsEndToEndVendorIdFullDisk, AFirstLaunchOnAFullDiskKeepsItsDeviceIdOnceThereIsRoomAgain) {
    disk_->fill();
    test::LogCapture log(ZQBLogLevel::error);
    useFreshKeychainAndDevice();
    start();
    ZQBAnalytics::customEvent("on-a-full-disk");
    const std::string first = deviceId();
    EXPECT_EQ(keptVendorId(), "");
    EXPECT_EQ(log.count("ERROR [Platform] Cannot write " + (keychainFolder() / "vendor-ids.json").string()),
              1u);

    disk_->giveBack();
    advance(host::Device::vendorIdRetryMs);
    EXPECT_EQ(keptVendorId(), first);
    goToBackground();
    EXPECT_TRUE(waitForCustomEvent("on-a-full-disk"));
    Core::destroy();
    settleAll();
    EXPECT_EQ(launch("room-again", 5), first);
}

}  // namespace
}  // namespace zqb
