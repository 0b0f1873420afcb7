/*
 * Checks how a Storable record becomes compact JSON and a description with one tabbed line per
 * member, and how the millisecond timestamp is taken from the host clock. Probe implements
 * writeMembers and description over the same fields. getJson, toJSONData and toPrettyJson are each
 * expected to produce text from the record. A non-finite number makes getJson return empty text
 * and log one error line that embeds the description, while the two generic helpers fail without
 * logging. A std::bad_alloc from writeMembers instead leaves every call, and nothing is logged.
 */
#include "host/Clock.hpp"
#include "model/RecordDescription.hpp"
#include "model/Storable.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>

using zqb::RecordDescription;
using zqb::Storable;
using Json = nlohmann::ordered_json;

namespace {

// A record of the common shape: common fields, one Double, one optional text, the experiment fields.
struct Probe final : Storable {
    explicit Probe(int64_t timestamp) : timestamp(timestamp) {}

    std::string code = "zz";
    int64_t timestamp;
    double price = 0.5;
    // Optionals left empty are omitted from both the JSON and the description, as the first
    // expectations of the encoding test show.
    std::optional<std::string> note;
    std::optional<std::vector<std::string>> inProgress;
    std::optional<std::string> inExperiments;

    const std::string& eventCode() const override { return code; }
    // JSON member order follows these calls. experimentFields writes inProgress and then
    // inExperiments, each only when present.
    void writeMembers(zqb::JsonWriter& out) const override {
        out.member("code", code);
        out.member("timestamp", timestamp);
        out.member("price", price);
        out.memberIfPresent("note", note);
        out.experimentFields(inProgress, inExperiments);
    }
    // The description lists members in the same order as writeMembers, one tabbed line each.
    std::string description() const override {
        return RecordDescription()
            .text("code", code)
            .integer("timestamp", timestamp)
            .number("price", price)
            .optionalText("note", note)
            .experimentFields(inProgress, inExperiments)
            .str();
    }
};

}  // namespace

// Seconds are scaled to milliseconds and rounded half away from zero. 0.0025 s gives 3, 0.0035 s
// gives 4 and 0.0024 s gives 2. The large value checks that the fraction survives at full size:
// 1700000000.1234 s gives 1700000000123.
TEST(EventStorable, TimestampRoundsHalvesAwayFromZero) {
    zqb::test::ScopedEnvironment env;
    env.clock().setSecondsSince1970(0.0025);
    EXPECT_EQ(zqb::host::millisecondsSince1970(env.clock()), 3);
    env.clock().setSecondsSince1970(0.0035);
    EXPECT_EQ(zqb::host::millisecondsSince1970(env.clock()), 4);
    env.clock().setSecondsSince1970(0.0024);
    EXPECT_EQ(zqb::host::millisecondsSince1970(env.clock()), 2);
    env.clock().setSecondsSince1970(1700000000.1234);
    EXPECT_EQ(zqb::host::millisecondsSince1970(env.clock()), 1700000000123);
}

TEST(EventStorable, EncodesCompactInKeyOrderAndPrintsOneLinePerMember) {
    Probe probe(1700000000500);
    EXPECT_EQ(probe.getJson(), R"({"code":"zz","timestamp":1700000000500,"price":0.5})");
    // Two calls give identical text, so encoding keeps no state between calls.
    EXPECT_EQ(probe.getJson(), probe.getJson());
    EXPECT_EQ(probe.description(), "\t code: zz\n\t timestamp: 1700000000500\n\t price: 0.5\n");

    // A whole price held as a double prints as 5.0 in both outputs. In the description, inProgress
    // is shown as list text with its inner quotes escaped.
    probe.price = 5;
    probe.note = "a \"b\"";
    probe.inProgress = std::vector<std::string>{"Dungeon \"1\""};
    probe.inExperiments = "x";
    EXPECT_EQ(
        probe.getJson(),
        R"({"code":"zz","timestamp":1700000000500,"price":5.0,"note":"a \"b\"","inProgress":["Dungeon \"1\""],)"
        R"("inExperiments":"x"})");
    EXPECT_EQ(probe.description(),
              "\t code: zz\n\t timestamp: 1700000000500\n\t price: 5.0\n\t note: a \"b\"\n"
              "\t inProgress: [\"Dungeon \\\"1\\\"\"]\n\t inExperiments: x\n");

    // Any record goes through the generic helpers as well.
    EXPECT_EQ(zqb::toJSONData(probe).value_or(""), probe.getJson());
    // The pretty helper indents members by two spaces and puts " : " after the key.
    EXPECT_NE(zqb::toPrettyJson(probe).find("\n  \"price\" : 5.0"), std::string::npos);
}

TEST(EventStorable, NonFiniteValueYieldsEmptyTextAndOneErrorLine) {
    zqb::test::LogCapture log;
    Probe probe(2000);
    probe.price = std::nan("");
    EXPECT_EQ(probe.getJson(), "");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, ZQBLogLevel::error);
    // The log line holds the level, a fixed phrase, the record's description in brackets with nan
    // spelled out, and then the error text. Only the part up to the error text is compared.
    const std::string expectedStart =
        "ERROR When trying to get json string from \n\t[\t code: zz\n\t timestamp: 2000\n\t price: nan\n] "
        "\n\tobject an error has occurred: ";
    EXPECT_EQ(log.texts()[0].substr(0, expectedStart.size()), expectedStart);

    EXPECT_FALSE(zqb::toJSONData(probe).has_value());
    EXPECT_EQ(zqb::toPrettyJson(probe), "Error in getting prettyJson");
    EXPECT_EQ(log.lines().size(), 1u);  // the two helpers stay silent

    // Negative infinity is refused in the same way and appears as -inf in the logged description.
    probe.price = -INFINITY;
    EXPECT_EQ(probe.getJson(), "");
    EXPECT_EQ(log.count("price: -inf"), 1u);
}

// Want of memory is no fault of the record: it is not stored as an empty text (an event lost for good), but
// fails the step, which may run again once there is memory.
TEST(EventStorable, WantOfMemoryFailsTheTextInsteadOfEmptyingIt) {
    // writeMembers throws std::bad_alloc. getJson and toJSONData must let it propagate rather than
    // turn it into empty text.
    struct Starved final : Storable {
        std::string code = "zz";
        const std::string& eventCode() const override { return code; }
        void writeMembers(zqb::JsonWriter&) const override { throw std::bad_alloc(); }
        std::string description() const override { return ""; }
    };
    zqb::test::LogCapture log;
    EXPECT_THROW(Starved().getJson(), std::bad_alloc);
    EXPECT_THROW(zqb::toJSONData(Starved()), std::bad_alloc);
    EXPECT_TRUE(log.texts().empty());
}

// A map block is a header line followed by one doubly indented line per entry, using the two given
// labels. An empty map or nullopt writes nothing, not even the header.
TEST(EventStorable, MapBlocksAndListsFollowTheLineForm) {
    const zqb::IntMap two{{"coins", 5}, {"gems", -2}};
    EXPECT_EQ(RecordDescription().mapBlock("balance", two, "resource", "amount").str(),
              "\t balance: \n\t\t resource: coins amount: 5\n\t\t resource: gems amount: -2\n");
    EXPECT_EQ(RecordDescription().mapBlock("balance", zqb::IntMap{}, "resource", "amount").str(), "");
    EXPECT_EQ(RecordDescription().mapBlock("balance", std::nullopt, "resource", "amount").str(), "");
    // List text is bracketed, with each item quoted and items joined by ", ".
    EXPECT_EQ(RecordDescription::listText({}), "[]");
    EXPECT_EQ(RecordDescription::listText({"a", "b"}), "[\"a\", \"b\"]");
    // An absent optional integer adds no line.
    EXPECT_EQ(RecordDescription().boolean("on", false).optionalInteger("none", std::nullopt).str(),
              "\t on: false\n");
}
