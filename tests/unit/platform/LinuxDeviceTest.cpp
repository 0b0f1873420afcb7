/*
 * Tests the Linux Device: language and region taken from LC_ALL or LANG, time-zone offsets under
 * TZ, os-release parsing, facts about the host, and the vendor identifier kept per bundle
 * identifier in a JSON file. A Device is built from a function returning the bundle identifier,
 * the path of that file and, optionally, a run-loop factory. Tests that need retries pass a
 * ManualRunLoop, whose advance runs the retry timer on demand. VendorIdTest installs a FakeBundle
 * in the shared Environment for each test and resets it afterwards. VendorIdFullDisk fills a small
 * file system so writes fail for lack of space. keptId reads the file back without going through
 * Device.
 */
#include "foundation/LibraryThread.hpp"
#include "host/AtomicFile.hpp"
#include "host/Device.hpp"
#include "host/Environment.hpp"
#include "support/FakeBundle.hpp"
#include "support/LockHolder.hpp"
#include "support/LogCapture.hpp"
#include "support/ManualRunLoop.hpp"
#include "support/PrivateMount.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace zqb::test {
namespace {

using host::Device;

TEST(LinuxLocale, NamesOfThePosixLocale) {
    // The language is the text before '_', and the region runs up to '.' or '@'.
    auto locale = Device::parseLocale("pt_BR.UTF-8");
    ASSERT_TRUE(locale);
    EXPECT_EQ(locale->language, "pt");
    EXPECT_EQ(locale->region, "BR");

    // The region is upper-cased and the "@euro" modifier is dropped.
    locale = Device::parseLocale("de_at@euro");
    ASSERT_TRUE(locale);
    EXPECT_EQ(locale->language, "de");
    EXPECT_EQ(locale->region, "AT");

    // A three-digit region is kept as written.
    locale = Device::parseLocale("es_419.UTF-8");
    ASSERT_TRUE(locale);
    EXPECT_EQ(locale->region, "419");

    // Without '_' there is no region, so it is empty.
    locale = Device::parseLocale("eo.UTF-8");
    ASSERT_TRUE(locale);
    EXPECT_EQ(locale->language, "eo");
    EXPECT_EQ(locale->region, "");

    // The C and POSIX locales, a path-like text and the empty string all give no locale.
    EXPECT_FALSE(Device::parseLocale("C"));
    EXPECT_FALSE(Device::parseLocale("C.UTF-8"));
    EXPECT_FALSE(Device::parseLocale("POSIX"));
    EXPECT_FALSE(Device::parseLocale("/etc/evil"));
    EXPECT_FALSE(Device::parseLocale(""));
}

TEST(LinuxLocale, LcAllWinsOverLangAndIsReadAtEveryCall) {
    setenv("LANG", "fr_CA.UTF-8", 1);
    unsetenv("LC_ALL");
    // The vendor-id path is never touched by these calls.
    Device device([] { return std::string("com.example.testapp"); }, "/nonexistent/vendor-ids.json");
    // Language and region are joined with a hyphen: fr_CA gives "fr-CA".
    EXPECT_EQ(device.preferredLanguages(), (std::vector<std::string>{"fr-CA"}));
    EXPECT_EQ(device.regionCode(), "CA");
    // The same device answers from the new LC_ALL, so the environment is read again on each call.
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(device.preferredLanguages(), (std::vector<std::string>{"ja-JP"}));
    EXPECT_EQ(device.regionCode(), "JP");
    // LC_ALL=C still wins over LANG: it gives no languages and no region, and there is no fallback
    // to fr_CA.
    setenv("LC_ALL", "C", 1);
    EXPECT_TRUE(device.preferredLanguages().empty());
    EXPECT_EQ(device.regionCode(), std::nullopt);
}

TEST(LinuxTimeZone, OffsetFollowsTheZoneAndTheMoment) {
    Device device([] { return std::string("com.example.testapp"); }, "/nonexistent/vendor-ids.json");
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(device.secondsFromGMT(1.7e9), 0);
    // EST is 5 hours west and EDT applies from the second Sunday of March to the first Sunday of
    // November. The two instants fall on either side, giving -18000 and -14400.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    EXPECT_EQ(device.secondsFromGMT(1704067200), -5 * 3600);  // 2024-01-01
    EXPECT_EQ(device.secondsFromGMT(1719792000), -4 * 3600);  // 2024-07-01
    // TZ is removed so later tests see the system's zone.
    unsetenv("TZ");
}

TEST(LinuxSystem, OsReleaseValues) {
    // The text covers double quotes with backslash escapes, single quotes and unquoted values.
    const std::string text =
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
        "ID=debian\nQUOTED='single'\nESCAPED=\"a \\\"b\\\"\"\n";
    EXPECT_EQ(Device::osReleaseValue(text, "NAME"), "Debian GNU/Linux");
    EXPECT_EQ(Device::osReleaseValue(text, "VERSION_ID"), "12");
    EXPECT_EQ(Device::osReleaseValue(text, "ID"), "debian");
    EXPECT_EQ(Device::osReleaseValue(text, "QUOTED"), "single");
    EXPECT_EQ(Device::osReleaseValue(text, "ESCAPED"), "a \"b\"");
    // There is no VERSION line. Keys match whole, so VERSION_ID and PRETTY_NAME do not answer for
    // it.
    EXPECT_EQ(Device::osReleaseValue(text, "VERSION"), std::nullopt);
}

TEST(LinuxSystem, FactsOfThisMachine) {
    Device device([] { return std::string("com.example.testapp"); }, "/nonexistent/vendor-ids.json");
    // These are the real host's facts, so only that they are present is checked.
    EXPECT_FALSE(device.systemName().empty());
    EXPECT_FALSE(device.systemVersion().empty());
    EXPECT_FALSE(device.machine().empty());
    const std::string maker = device.manufacturer();
    EXPECT_FALSE(maker.empty());
    // The manufacturer must carry no CR or LF, even if the source it is read from ends with a
    // newline.
    EXPECT_EQ(maker.find_first_of("\r\n"), std::string::npos);
    // The screen is unknown until setScreen gives one.
    EXPECT_EQ(device.screen(), std::nullopt);
    device.setScreen(host::ScreenInfo{1920, 1080, 1, 1920, 1080});
    EXPECT_EQ(device.screen(), (host::ScreenInfo{1920, 1080, 1, 1920, 1080}));
}

class VendorIdTest : public ::testing::Test {
protected:
    // Each test installs its FakeBundle in the shared Environment, and TearDown resets it so the
    // next test starts clean.
    void SetUp() override { host::Environment::shared().setBundle(bundle); }
    void TearDown() override { host::Environment::shared().reset(); }

    TempDir dir;
    std::filesystem::path file = dir.path() / "vorantel-keychain" / "vendor-ids.json";
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    // The identifier is read from the bundle on each call, so setInfo changes which entry of the
    // file a new Device uses.
    std::function<std::string()> identifier = [this] { return bundle->info().identifier; };
};

TEST_F(VendorIdTest, StablePerBundleAcrossInstances) {
    const auto first = Device(identifier, file).identifierForVendor();
    ASSERT_TRUE(first);
    // 36 characters is the length of a hyphenated UUID text, 8-4-4-4-12.
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(Device(identifier, file).identifierForVendor(), first);

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another bundle identifier gets its own id. Switching back answers the first one again, so
    // the file keeps one id per bundle.
    bundle->setInfo({"Other", "com.example.other", "1", "1"});
    const auto other = Device(identifier, file).identifierForVendor();
    EXPECT_NE(other, first);
    bundle->setInfo({"TestApp", "com.example.testapp", "1", "1"});
    EXPECT_EQ(Device(identifier, file).identifierForVendor(), first);
}

// The id the file keeps for the test's bundle, or nothing.
std::optional<std::string> keptId(const std::filesystem::path& file) {
    std::string bytes;
    if (host::AtomicFile::read(file, bytes) != host::AtomicFile::ReadStatus::ok) {
        return std::nullopt;
    }
    // With exceptions off, bad text parses to a discarded value. The is_object checks then make
    // keptId answer nothing.
    const auto ids = nlohmann::json::parse(bytes, nullptr, false);
    const auto found = ids.is_object() ? ids.find("com.example.testapp") : ids.end();
    return ids.is_object() && found != ids.end() && found->is_string()
               ? std::optional<std::string>(found->get<std::string>())
               : std::nullopt;
}

// Another application keeps the file's lock over the first launch: the id made meanwhile is answered all
// along, written by a retry once the lock is free, and found by the next launch. The WARNING is one sentence.
TEST_F(VendorIdTest, AnIdMadeWhileAnotherProcessKeepsTheLockIsWrittenOnceItIsFree) {
    std::filesystem::create_directories(file.parent_path());
    const auto runLoop = std::make_shared<ManualRunLoop>();
    // The factory hands the device this run loop, where it schedules its write retries.
    const auto device = std::make_shared<Device>(identifier, file, [runLoop] { return runLoop; });
    LogCapture log;
    // The lock is taken before the first call, so the new id cannot be written.
    auto other = std::make_unique<LockHolder>(file.string() + ".lock");
    ASSERT_TRUE(other->holds());
    const auto first = device->identifierForVendor();
    ASSERT_TRUE(first);
    // The unwritten id is answered again by the same device.
    EXPECT_EQ(device->identifierForVendor(), first);
    // One retry interval passes while the lock is still held, so the file still has no id.
    runLoop->advance(Device::vendorIdRetryMs);
    EXPECT_EQ(keptId(file), std::nullopt);
    EXPECT_EQ(
        log.matching("WARNING"),
        std::vector<std::string>{"WARNING [Platform] The vendor identifiers were read without their lock, "
                                 "which another process keeps (the lock " +
                                 file.string() +
                                 ".lock stayed with another process for more than 1000 ms: Resource "
                                 "temporarily unavailable); a new one is written once the lock is free"});

    // After the lock is released, the next retry writes the id and schedules no further retry.
    other.reset();
    runLoop->advance(Device::vendorIdRetryMs);
    EXPECT_EQ(keptId(file), first);
    EXPECT_EQ(runLoop->pendingCount(), 0u);
    EXPECT_EQ(device->identifierForVendor(), first);
    EXPECT_EQ(Device(identifier, file).identifierForVendor(), first);
    // The whole sequence logs a single WARNING.
    EXPECT_EQ(log.count("WARNING"), 1u);
}

// A launch that finds no id for its application in the file takes back the one the keychain says the
// installation was given, and keeps it; an id the file keeps wins over it, and a text that is no id is not
// taken.
TEST_F(VendorIdTest, AnIdGivenBackIsTakenOnlyWhenTheFileKeepsNone) {
    const std::string earlier = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    Device restored(identifier, file);
    // The malformed text is ignored. The well-formed id is taken because the file keeps none for
    // this bundle, and it is written at once.
    restored.restoreIdentifierForVendor("not an id");
    restored.restoreIdentifierForVendor(earlier);
    EXPECT_EQ(restored.identifierForVendor(), earlier);
    EXPECT_EQ(keptId(file), earlier);

    Device later(identifier, file);
    // The file already keeps earlier for this bundle, so the restored id is not taken.
    later.restoreIdentifierForVendor("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(later.identifierForVendor(), earlier);

    // The other bundle has no entry, and it is only offered a malformed text, so it gets a new id.
    bundle->setInfo({"Other", "com.example.other", "1", "1"});
    Device other(identifier, file);
    other.restoreIdentifierForVendor("not an id");
    EXPECT_NE(other.identifierForVendor(), earlier);
}

// Another process left the file nested far deeper than any text is read: the launch does not crash, the
// file is read as a damaged one (one WARNING) and replaced with the application's new id.
TEST_F(VendorIdTest, AFileNestedDeepIsReadAsDamagedOnALibraryThread) {
    std::filesystem::create_directories(file.parent_path());
    // Both depths exceed the 512-level limit named in the warning.
    for (const std::size_t depth : {std::size_t{2000}, std::size_t{80000}}) {
        std::string text = R"({"com.example.other":)";
        for (std::size_t level = 0; level < depth; ++level) {
            text += R"({"a":)";
        }
        // There are depth+1 closing braces: one for each nested {"a": object and one for the outer
        // object.
        text += "1" + std::string(depth + 1, '}');
        std::ofstream(file) << text;
        LogCapture log;
        std::optional<std::string> id;
        // The read runs on a LibraryThread, as the test name requires, and is joined before the
        // checks.
        LibraryThread thread([&] { id = Device(identifier, file).identifierForVendor(); });
        thread.join();
        ASSERT_TRUE(id);
        // The damaged file is replaced by one keeping the new id for this bundle.
        EXPECT_EQ(keptId(file), id);
        EXPECT_EQ(
            log.matching("WARNING"),
            std::vector<std::string>{"WARNING [Platform] The vendor identifiers file " + file.string() +
                                     " is nested deeper than 512 levels and is read as a damaged file"});
    }
}

TEST_F(VendorIdTest, UnwritableLocationStillGivesOneIdPerProcess) {
    // No directory can be created under /proc/no-such-dir, so the id is never written. The device
    // still answers one id for all its calls.
    Device device(identifier, "/proc/no-such-dir/vendor-ids.json");
    const auto first = device.identifierForVendor();
    ASSERT_TRUE(first);
    EXPECT_EQ(device.identifierForVendor(), first);
}

// The user's data home on a file system that is full at the first launch, then has room again.
class VendorIdFullDisk : public ::testing::Test {
protected:
    // Mounted before anything starts a thread: threads started earlier would not see the mount.
    static void SetUpTestSuite() { disk_ = std::make_unique<SmallFileSystem>(256 * 1024); }
    // Dropping the suite's file system after the last test.
    static void TearDownTestSuite() { disk_.reset(); }

    void SetUp() override {
        // refusal() is non-empty when no small file system could be set up here, and the test is
        // then skipped.
        if (!disk_->refusal().empty()) {
            GTEST_SKIP() << "no small file system to fill here: " << disk_->refusal();
        }
        std::filesystem::create_directories(file.parent_path());
    }
    void TearDown() override {
        // The files are removed and the space given back only when the file system exists, so each
        // test starts with an empty, unfilled disk.
        if (disk_->refusal().empty()) {
            std::filesystem::remove_all(disk_->path() / "vorantel-keychain");
            disk_->giveBack();
        }
    }

    static inline std::unique_ptr<SmallFileSystem> disk_;
    // The vendor-id file lies on the small file system.
    const std::filesystem::path file = disk_->path() / "vorantel-keychain" / "vendor-ids.json";
    std::function<std::string()> identifier = [] { return std::string("com.example.testapp"); };
};

TEST_F(VendorIdFullDisk, AnIdMadeOnAFullDiskIsWrittenOnceThereIsRoomAgain) {
    // The disk is filled before the device exists, so the first write fails for lack of space.
    disk_->fill();
    const auto runLoop = std::make_shared<ManualRunLoop>();
    const auto device = std::make_shared<Device>(identifier, file, [runLoop] { return runLoop; });
    LogCapture log;
    const auto first = device->identifierForVendor();
    ASSERT_TRUE(first);
    // A retry on the still-full disk writes nothing, and the same id is answered.
    runLoop->advance(Device::vendorIdRetryMs);
    EXPECT_EQ(device->identifierForVendor(), first);
    EXPECT_EQ(keptId(file), std::nullopt);
    // The failed write logs one ERROR naming the file.
    EXPECT_EQ(log.matching("ERROR"),
              std::vector<std::string>{"ERROR [Platform] Cannot write " + file.string() +
                                       "; the vendor identifier is written there once "
                                       "it can be"});

    // Once there is room again, the next retry writes the id and nothing is left pending.
    disk_->giveBack();
    runLoop->advance(Device::vendorIdRetryMs);
    EXPECT_EQ(keptId(file), first);
    EXPECT_EQ(runLoop->pendingCount(), 0u);
    EXPECT_EQ(Device(identifier, file).identifierForVendor(), first);
    // A single ERROR covers the failed write and the failed retry.
    EXPECT_EQ(log.count("ERROR"), 1u);
}

}  // namespace
}  // namespace zqb::test
