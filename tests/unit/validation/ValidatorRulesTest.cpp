/*
 * Unit tests that pin down how ValidatorRules cleans, cuts and checks each tracked call's
 * arguments, and exactly which log lines every rule writes. Each test opens a LogCapture, calls
 * one static validate function, then compares the returned optional with the expected cleaned
 * arguments, and compares log.texts() with lines built by the error, truncated and canceled
 * helpers, so both wording and order are under test. A rule returns nullopt to refuse a call; most
 * refusals end with a single canceled line written after every argument has been checked. The user
 * id rules and the optional fields leave cancelling to the caller or clear the field instead.
 * log.clear() between cases keeps each comparison to the lines of one call.
 */
#include "validation/ValidatorRules.hpp"

#include "foundation/TextUtils.hpp"
#include "support/LogCapture.hpp"
#include "support/RuleMessages.hpp"
#include "validation/ArgumentText.hpp"
#include "validation/PeopleValidatorRules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using zqb::AnyCodable;
using zqb::AnyCodableMap;
using zqb::IntMap;
using zqb::ReferralData;
using zqb::ValidatorRules;
using zqb::ZQBFinishProgressionEventParametersLocal;
using zqb::ZQBSocialNetworkLocal;
using zqb::ZQBStartProgressionEventParametersLocal;
using zqb::test::canceled;
using zqb::test::error;
using zqb::test::LogCapture;
using zqb::test::truncated;
using Texts = std::vector<std::string>;

namespace {

// Builds n copies of c; the length tests rely on exact counts, such as 256 characters cut to 255.
std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Infinity and NaN are fed to the double checks: the infinities fail the range against plus or
// minus the largest finite double, and NaN gets its own message.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Cleaning removes each of these characters, so a text made only of them becomes empty and trips
// the rule's empty check.
const std::string kControls = "\x01\xE2\x80\x8B\x7F";  // U+0001, ZERO WIDTH SPACE (Cf), DEL

// Configuration handed to validateInitialize inside an optional; its defaults are the unknown
// cases that the rule also writes back when an enumeration field holds an out-of-range number.
struct TestConfiguration {
    ZQBLogLevel logLevel = ZQBLogLevel::unknown;
    // userId and level are optional so that the rule can clear a bad one to nullopt instead of
    // refusing the whole call.
    std::optional<std::string> userId;
    std::optional<int64_t> level;
    ZQBTrackingStatus trackingAvailability = ZQBTrackingStatus::unknown;
};

}  // namespace

// --- Identity and start-up -------------------------------------------------------------------------

TEST(IdentityRules, KeysAndUserIdsAreCleanedCutAndRequired) {
    // Collects the lines logged during the test; texts() returns them in order and clear() empties
    // the capture between cases.
    LogCapture log;
    // A control byte inside the key is removed rather than refused, so "ke\x01y" becomes "key" and
    // no line is logged for it.
    EXPECT_EQ(ValidatorRules::validateInitializeKey("ke\x01y"), "key");
    // A 256-character key is cut to the 255 maximum, writing one truncated warning that names the
    // method and the argument.
    EXPECT_EQ(ValidatorRules::validateInitializeKey(repeat('k', 256)), repeat('k', 255));
    EXPECT_EQ(log.texts(),
              (Texts{truncated("Initialize", "The application key argument value", repeat('k', 256), 255)}));
    log.clear();

    // The reason of a refused key stands on the ERROR's first line.
    const std::string refusal = "ERROR In the Initialize method an error has occurred: The application key ";
    // A key made only of control characters empties to nothing; the rule refuses it, writing the
    // empty error first and then the cancel notice.
    EXPECT_EQ(ValidatorRules::validateInitializeKey(kControls), std::nullopt);
    EXPECT_EQ(log.texts(), (Texts{refusal + "argument value is empty!", canceled("Initialize")}));
    log.clear();

    // The key goes unescaped into every request's query: a character that means something else there is
    // refused, named, as the empty key is.
    const std::string head = refusal + "argument value holds the character ";
    const std::string tail =
        ", which cannot be sent in a request's address; a key may hold only the letters A-Z and a-z, the "
        "digits and - . _ ~ ! $ ' ( ) * , : / = @ ?";
    // Each pair is a key and the way the message names its first offending character: printable
    // ASCII appears in brackets followed by its code point, while the space and non-ASCII
    // characters appear as a bare code point.
    for (const auto& [key, named] :
         std::vector<std::pair<std::string, std::string>>{{"<application key>", "[<] (U+003C)"},
                                                          {"my key", "U+0020"},
                                                          {"a&appId=b", "[&] (U+0026)"},
                                                          {"k#1", "[#] (U+0023)"},
                                                          {"k+1", "[+] (U+002B)"},
                                                          {"k%41", "[%] (U+0025)"},
                                                          {"k;1", "[;] (U+003B)"},
                                                          {"k[1]", "[[] (U+005B)"},
                                                          {"k\\1", "[\\] (U+005C)"},
                                                          {"cl\xC3\xA9", "U+00E9"},
                                                          {"k\xF0\x9F\x8E\xAE", "U+1F3AE"}}) {
        // Clearing at the top of each pass keeps every key's expectation to its own two lines.
        log.clear();
        // Streaming the key into the assertion message shows which case failed.
        EXPECT_EQ(ValidatorRules::validateInitializeKey(key), std::nullopt) << key;
        EXPECT_EQ(log.texts(), (Texts{head + named + tail, canceled("Initialize")})) << key;
    }
    log.clear();
    // What stands for itself in a query's value passes, a base64 key's "/" and "=" among it.
    for (const std::string key : {"Az09-._~!$'()*,", "ab:cd", "x/y=z", "p@q?r", "Zm9v/w=="}) {
        EXPECT_EQ(ValidatorRules::validateInitializeKey(key), key);
    }
    EXPECT_TRUE(log.texts().empty());

    // The empty id selects the default user and passes silently; an id emptied by cleaning is refused,
    // and the caller writes the cancel notice.
    EXPECT_EQ(ValidatorRules::validateUserId("SetUserId", ""), "");
    // User ids are cut at 64 characters.
    EXPECT_EQ(ValidatorRules::validateUserId("SetUserId", repeat('u', 65)), repeat('u', 64));
    log.clear();
    // Unlike the key rule, this rule writes only the error and no canceled line.
    EXPECT_EQ(ValidatorRules::validateUserId("SetUserId", kControls), std::nullopt);
    EXPECT_EQ(log.texts(), (Texts{error("SetUserId", "The user id argument value is empty!")}));
    log.clear();

    // Both ids are checked before the call is refused, so the empty previous id and the
    // control-only new id each write an error.
    EXPECT_EQ(ValidatorRules::validateReplaceUserId("replaceUserId", "", "\x02"), std::nullopt);
    EXPECT_EQ(log.texts(), (Texts{error("replaceUserId", "The user id argument value is empty!"),
                                  error("replaceUserId", "The user id argument value is empty!")}));
    // The previous id is cleaned as well, so "o\x01ld" gives a prevUserName of "old".
    const auto replaced = ValidatorRules::validateReplaceUserId("replaceUserId", "o\x01ld", "new");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->prevUserName, "old");
    EXPECT_EQ(replaced->userName, "new");
}

// An identifier waits in the queue with only what its rule reads of it: the rule keeps the same id and logs
// the same lines for the held text as for the whole one, whatever the characters at the cut.
TEST(IdentityRules, AHeldIdentifierIsCheckedAsTheWholeTextIs) {
    // Concatenates count copies of unit; the reserve avoids regrowth for texts close to a
    // megabyte.
    const auto times = [](const std::string& unit, std::size_t count) {
        std::string text;
        text.reserve(unit.size() * count);
        for (std::size_t index = 0; index < count; ++index) {
            text += unit;
        }
        return text;
    };
    const std::string acute = "\xCC\x81";         // U+0301, joins the character before it
    const std::string flag = "\xF0\x9F\x87\xAB";  // a regional indicator: two make one flag
    const std::string family =
        "\xF0\x9F\x91\xA9\xE2\x80\x8D"  // woman, zero width joiner (Cf)...
        "\xF0\x9F\x91\xA7";             // ... girl
    // Each case pairs a label with a whole text. Most are near a megabyte, so the held copy must
    // be far shorter than the input, and the cases place combining marks, regional indicators,
    // joiners, multibyte characters and ill-formed bytes at or around the cut points.
    const std::vector<std::pair<std::string, std::string>> texts{
        {"plain", repeat('u', 1 << 20)},
        {"controls throughout", times("a\x01"
                                      "b\xE2\x80\x8B"
                                      "c\x7F",
                                      200'000)},
        // One character of marks that starts before the echo's end and runs far past the first cut.
        {"a long character at the echo's end",
         repeat('a', 999) + "e" + times(acute, 6000) + repeat('z', 9000)},
        {"a long character right after it", repeat('a', 1000) + "e" + times(acute, 6000) + repeat('z', 9000)},
        {"flags", "x" + times(flag, 300'000)},
        {"joined emoji, their joiners removed", times(family, 100'000)},
        {"exactly a character past the echo", times("e" + acute + acute, 1001)},
        {"multibyte at the cuts", "a" + times("\xE2\x82\xAC", 400'000)},
        {"ill-formed bytes", times("ab\xE2\x82"
                                   "c\xFF\x80\x80\x80\x80"
                                   "d",
                                   150'000)},
        {"continuation bytes only", std::string(1 << 20, '\x80')},
        {"controls only", std::string(1 << 20, '\x01')},
        {"short", "player-" + repeat('7', 100)},
    };
    LogCapture log;
    for (const auto& [what, whole] : texts) {
        SCOPED_TRACE(what);
        // heldUntilChecked reduces the argument to the part its rule reads, and the check below
        // caps that part at 16 KiB whatever the input.
        const std::string held = zqb::argument::heldUntilChecked(whole);
        EXPECT_LE(held.size(), 16u * 1024) << held.size();
        log.clear();
        // The reference run uses the whole text after repairUtf8; its return value and its log
        // lines become the expectation for the held copy.
        const auto expected = ValidatorRules::validateUserId("SetUserId", zqb::text::repairUtf8(whole));
        const auto expectedLines = log.texts();
        log.clear();
        // Both the returned id and the exact log lines must match, so neither the warning's echo
        // nor the cut point may differ between the held and the whole text.
        EXPECT_EQ(ValidatorRules::validateUserId("SetUserId", held), expected);
        EXPECT_EQ(log.texts(), expectedLines);
    }
    // Plain text waits with the echo's thousand characters and one more.
    EXPECT_EQ(zqb::argument::heldUntilChecked(repeat('u', 1 << 20)), repeat('u', 1001));
}

TEST(IdentityRules, InitializeClearsInvalidFieldsAndNeverCancels) {
    LogCapture log;
    // An absent configuration returns nullopt and writes nothing, which the exact log comparison
    // below confirms.
    EXPECT_EQ(ValidatorRules::validateInitialize(std::optional<TestConfiguration>()), std::nullopt);

    // Bad fields are cleared rather than refused: the control-only user id and level 0, which is
    // below the minimum of 1, become nullopt, while the valid log level is kept.
    const auto cleared = ValidatorRules::validateInitialize(
        std::optional<TestConfiguration>(TestConfiguration{ZQBLogLevel::debug, kControls, 0}));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->logLevel, ZQBLogLevel::debug);
    EXPECT_EQ(cleared->userId, std::nullopt);
    EXPECT_EQ(cleared->level, std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("Initialize", "The user id argument value is empty!"),
                     error("Initialize",
                           "The current level argument value [0] is less than the min [1] permitted "
                           "value!")}));

    // Boundary values survive: the empty user id passes just as it does in validateUserId, and
    // 2147483646 is kept as the level.
    const auto kept = ValidatorRules::validateInitialize(std::optional<TestConfiguration>(
        TestConfiguration{ZQBLogLevel::unknown, "", 2147483646, ZQBTrackingStatus::disable}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->userId, "");
    EXPECT_EQ(kept->level, 2147483646);
    EXPECT_EQ(kept->trackingAvailability, ZQBTrackingStatus::disable);
    // No call in this test writes a cancel notice, which is the promise in the test's name.
    EXPECT_EQ(log.count("canceled"), 0u);
    log.clear();

    // Numbers cast to the enumerations are not taken for a level or a tracking choice.
    const auto uncast = ValidatorRules::validateInitialize(std::optional<TestConfiguration>(TestConfiguration{
        static_cast<ZQBLogLevel>(9), std::nullopt, std::nullopt, static_cast<ZQBTrackingStatus>(-1)}));
    ASSERT_TRUE(uncast);
    EXPECT_EQ(uncast->logLevel, ZQBLogLevel::unknown);
    EXPECT_EQ(uncast->trackingAvailability, ZQBTrackingStatus::unknown);
    EXPECT_EQ(log.texts(),
              (Texts{error("Initialize",
                           "The log level argument value [9] \n\tParameter must be a case of ZQBLogLevel (0 "
                           "UNKNOWN, 1 NO, 2 ERROR, 3 WARNING, 4 INFO, 5 DEBUG)."),
                     error("Initialize",
                           "The tracking availability argument value [-1] \n\tParameter must be a case of "
                           "ZQBTrackingStatus (0 UNKNOWN, 1 ENABLE, 2 DISABLE).")}));
}

// --- Custom events ---------------------------------------------------------------------------------

TEST(CustomEventRule, BadParametersAreDroppedOneByOneWithoutCancellingTheEvent) {
    LogCapture log;
    // Each entry breaks a different rule, so every one must be dropped on its own while the event
    // itself is still sent.
    AnyCodableMap params;
    params.insertOrAssign("\x01", AnyCodable(1));           // empty key once cleaned
    params.insertOrAssign("list", AnyCodable::list({1}));   // not a parameter kind
    params.insertOrAssign("big", AnyCodable(kInf));         // infinite
    params.insertOrAssign("small", AnyCodable(-kInf));      // infinite
    params.insertOrAssign("nan", AnyCodable(kNaN));         // not a number
    params.insertOrAssign("blank", AnyCodable(kControls));  // empty text once cleaned
    params.insertOrAssign("int32", AnyCodable::int32(3));   // only Int is an integer parameter

    // The event comes back with all of its parameters removed; a bad parameter never voids the
    // event.
    const auto result = ValidatorRules::validateCustomEvent("Boss", params);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "Boss");
    EXPECT_TRUE(result->params.empty());

    // Shared message tail for values of an unsupported kind; the list and the 32-bit integer both
    // get it.
    const std::string invalidType = " \n\tParameter must be of a valid type (Bool, Int, Double, String).";
    const auto value = [](const std::string& key) {
        return "The value of the parameters dictionary by [" + key + "] key";
    };
    // One error per dropped entry, in the order the entries were inserted; the infinities are
    // reported as range errors against the largest finite double, and NaN gets its own message.
    EXPECT_EQ(
        log.texts(),
        (Texts{
            error("CustomEvent", "The key of the parameters dictionary is empty!"),
            error("CustomEvent", value("list") + invalidType),
            error("CustomEvent",
                  value("big") + " [inf] is greater than the max [1.7976931348623157e+308] permitted value!"),
            error(
                "CustomEvent",
                value("small") + " [-inf] is less than the min [-1.7976931348623157e+308] permitted value!"),
            error("CustomEvent", value("nan") + " \n\tParameter cannot be NAN."),
            error("CustomEvent", value("blank") + " is empty!"),
            error("CustomEvent", value("int32") + invalidType),
        }));
    // Dropping parameters never adds a canceled line.
    EXPECT_EQ(log.count("canceled"), 0u);
}

TEST(CustomEventRule, KeysAndTextsAreCleanedAndCutAndEqualKeysKeepTheLaterValue) {
    LogCapture log;
    const std::string longKey = repeat('k', 40);
    const std::string longText = repeat('t', 300);
    AnyCodableMap params;
    // A 40-character key and a 300-character text exceed their limits of 32 and 255.
    params.insertOrAssign(longKey, AnyCodable(longText));
    // "n\x01" cleans to "n" and collides with the next entry; the later insert, holding 2, is the
    // one kept.
    params.insertOrAssign("n\x01", AnyCodable(1));
    params.insertOrAssign("n", AnyCodable(2));
    params.insertOrAssign("flag", AnyCodable(false));
    // The largest finite double is in range, unlike infinity.
    params.insertOrAssign("ratio", AnyCodable(std::numeric_limits<double>::max()));
    params.insertOrAssign("text", AnyCodable("a\x01"
                                             "b"));

    // The name is cleaned too: the zero width space is removed, which gives "event".
    const auto result = ValidatorRules::validateCustomEvent(
        "ev\xE2\x80\x8B"
        "ent",
        params);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "event");
    const AnyCodableMap& kept = result->params;
    // Five entries remain of the six inserted, because the two n keys merge into one.
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_TRUE(*kept.find(repeat('k', 32)) == AnyCodable(repeat('t', 255)));
    EXPECT_TRUE(*kept.find("n") == AnyCodable(2));
    EXPECT_TRUE(*kept.find("flag") == AnyCodable(false));
    EXPECT_TRUE(*kept.find("ratio") == AnyCodable(std::numeric_limits<double>::max()));
    EXPECT_TRUE(*kept.find("text") == AnyCodable("ab"));

    // Only the two cuts are logged, and merging equal keys writes no line; the value's warning
    // names the key before it was cut.
    EXPECT_EQ(
        log.texts(),
        (Texts{truncated("CustomEvent", "The key of the parameters dictionary", longKey, 32),
               truncated("CustomEvent", "The value of the parameters dictionary by [" + longKey + "] key",
                         longText, 255)}));
}

TEST(CustomEventRule, ANameOfOnlyControlCharactersCancelsAfterEveryCheckHasRun) {
    LogCapture log;
    AnyCodableMap params;
    // The empty key is an error of its own, so the name's error and this one are both written
    // before the single cancel.
    params.insertOrAssign("", AnyCodable(1));
    EXPECT_EQ(ValidatorRules::validateCustomEvent(kControls, params), std::nullopt);
    EXPECT_EQ(log.texts(), (Texts{error("CustomEvent", "The custom event name is empty!"),
                                  error("CustomEvent", "The key of the parameters dictionary is empty!"),
                                  canceled("CustomEvent")}));

    log.clear();
    // 73 characters are cut to the 72-character name limit with one warning and no refusal.
    const auto cut = ValidatorRules::validateCustomEvent(repeat('e', 73), {});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->name, repeat('e', 72));
    EXPECT_EQ(log.count("WARNING"), 1u);
}

// --- Economy ---------------------------------------------------------------------------------------

TEST(EconomyRules, CurrencyAccrualChecksEveryArgumentThenCancelsOnce) {
    LogCapture log;
    // 2147483647 is accepted as an amount, and the control byte is cleaned out of the currency
    // name.
    const auto accrual =
        ValidatorRules::validateCurrencyAccrual("go\x01ld", 2147483647, "quest", ZQBAccrualType::bought);
    ASSERT_TRUE(accrual);
    EXPECT_EQ(*accrual, (ValidatorRules::CurrencyAccrualArguments{"gold", 2147483647, "quest",
                                                                  ZQBAccrualType::bought}));
    EXPECT_TRUE(log.texts().empty());

    // Three bad arguments give three errors and then a single cancel; the two text errors come
    // before the amount's error, not in argument order.
    EXPECT_EQ(ValidatorRules::validateCurrencyAccrual("", 0, "\x01", ZQBAccrualType::earned), std::nullopt);
    EXPECT_EQ(
        log.texts(),
        (Texts{error("CurrencyAccrual", "The currency name is empty!"),
               error("CurrencyAccrual", "The source is empty!"),
               error("CurrencyAccrual", "The currency amount [0] is less than the min [1] permitted value!"),
               canceled("CurrencyAccrual")}));
    log.clear();

    // A number cast to the accrual type is no kind of accrual: refused, where it used to be gathered under
    // no source and lost.
    EXPECT_EQ(ValidatorRules::validateCurrencyAccrual("gold", 5, "quest", static_cast<ZQBAccrualType>(7)),
              std::nullopt);
    // The type error is the only one, yet it is enough to cancel the call.
    EXPECT_EQ(log.texts(), (Texts{error("CurrencyAccrual",
                                        "The accrual type [7] \n\tParameter must be a case of ZQBAccrualType "
                                        "(0 earned, 1 bought)."),
                                  canceled("CurrencyAccrual")}));
}

TEST(EconomyRules, ResourceDictionariesDropBadEntriesAndMergeEquivalentKeys) {
    LogCapture log;
    // Five entries: two spellings of one name, an amount of 0 below the minimum of 1, a key that
    // cleans to empty, and a 25-character key over the limit of 24.
    const IntMap resources{
        {"cafe\xCC\x81", 1},                // the same name as "café", in decomposed form
        {"caf\xC3\xA9", 2},   {"gold", 0},  // below the range
        {"\x01", 5},                        // empty key once cleaned
        {repeat('r', 25), 7},               // long key
    };
    // The trailing arguments are the key length limit 24 and the value range 1 to 2147483647; the
    // method name and the dictionary label only shape the messages.
    const IntMap result =
        ValidatorRules::validateResorces("LevelUp", "balances dictionary", resources, 24, 1, 2147483647);
    // Two entries remain, the merged café entry and the cut key, because the zero amount and the
    // empty key are dropped.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result.at(repeat('r', 24)), 7);
    // One of the two spellings survives, holding the later entry's amount.
    const auto cafe = std::find_if(result.begin(), result.end(),
                                   [](const auto& entry) { return entry.first.rfind("caf", 0) == 0; });
    ASSERT_NE(cafe, result.end());
    EXPECT_EQ(cafe->second, 2);

    // Each expected line is counted instead of comparing one ordered list, so the test does not
    // depend on the order in which entries are visited.
    const Texts texts = log.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         error("LevelUp",
                               "The value of the balances dictionary [0] is less than the min [1] "
                               "permitted value!")),
              1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         error("LevelUp", "The [] key of the balances dictionary is empty!")),
              1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         truncated("LevelUp", "The [" + repeat('r', 25) + "] key of the balances dictionary",
                                   repeat('r', 25), 24)),
              1);
    // Merging the two spellings writes no line of its own.
    EXPECT_EQ(texts.size(), 3u);

    // The full 64-bit range admits every value.
    const IntMap extremes{{"a", std::numeric_limits<int64_t>::min()},
                          {"b", std::numeric_limits<int64_t>::max()}};
    EXPECT_EQ(ValidatorRules::validateResorces("CurrentBalance", "balances dictionary", extremes, 24,
                                               std::numeric_limits<int64_t>::min(),
                                               std::numeric_limits<int64_t>::max()),
              extremes);
}

TEST(EconomyRules, VirtualCurrencyPaymentNeedsAnAmountAndAResource) {
    LogCapture log;
    // The control byte in the purchase id is cleaned away.
    const auto payment =
        ValidatorRules::validateVirtualCurrencyPayment("sword\x01", "weapon", 1, {{"gold", 100}});
    ASSERT_TRUE(payment);
    EXPECT_EQ(*payment,
              (ValidatorRules::VirtualCurrencyPaymentArguments{"sword", "weapon", 1, {{"gold", 100}}}));

    // An amount of 0 is below the minimum of 1, so the call is cancelled.
    EXPECT_EQ(ValidatorRules::validateVirtualCurrencyPayment("sword", "weapon", 0, {{"gold", 100}}),
              std::nullopt);
    EXPECT_EQ(log.texts(), (Texts{error("VirtualCurrencyPayment",
                                        "The purchase amount [0] is less than the min [1] permitted value!"),
                                  canceled("VirtualCurrencyPayment")}));
    log.clear();

    // The only resource has an empty key and is dropped; the empty map left behind is itself an
    // error and cancels the call.
    EXPECT_EQ(ValidatorRules::validateVirtualCurrencyPayment("sword", "weapon", 1, {{"", 100}}),
              std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("VirtualCurrencyPayment", "The [] key of the resources dictionary is empty!"),
                     "ERROR VirtualCurrencyPayment has empty Resources dictionary!",
                     canceled("VirtualCurrencyPayment")}));
    log.clear();

    // The purchase id limit is 32 and the type limit is 96; both cuts warn, and neither refuses.
    const auto cut =
        ValidatorRules::validateVirtualCurrencyPayment(repeat('i', 33), repeat('t', 97), 5, {{"gold", 1}});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->purchaseId, repeat('i', 32));
    EXPECT_EQ(cut->purchaseType, repeat('t', 96));
    EXPECT_EQ(log.count("WARNING"), 2u);
}

TEST(EconomyRules, RealCurrencyPaymentKeepsTheCallersCurrencyCodeAndCutsTheOrderIdTo65) {
    LogCapture log;
    const std::string order65 = repeat('o', 65);
    // An order id of exactly 65 characters is kept, a negative price passes, the product id is
    // cleaned, and the currency code keeps its control byte untouched.
    const auto payment = ValidatorRules::validateRealCurrencyPayment(order65, -1.5,
                                                                     "pro\x01"
                                                                     "duct",
                                                                     "U\x01SD");
    ASSERT_TRUE(payment);
    EXPECT_EQ(*payment, (ValidatorRules::RealCurrencyPaymentArguments{order65, -1.5, "product", "U\x01SD"}));
    EXPECT_TRUE(log.texts().empty());

    // 66 characters are cut to 65.
    const auto cut = ValidatorRules::validateRealCurrencyPayment(order65 + "x", 1.0, "product", "USD");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->orderId, order65);
    EXPECT_EQ(log.texts(),
              (Texts{truncated("RealCurrencyPayment", "The order id argument value", order65 + "x", 65)}));
    log.clear();

    // Four failures appear in this order: the currency code's length, the NaN price, the empty
    // order id, then the product id that cleaned to empty; one cancel follows.
    EXPECT_EQ(ValidatorRules::validateRealCurrencyPayment("", kNaN, "\x01", "USDX"), std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("RealCurrencyPayment",
                           "The currency code parameter value is invalid\n\tParameter [USDX] "
                           "length must be equal to [3]."),
                     error("RealCurrencyPayment", "The price argument value \n\tParameter cannot be NAN."),
                     error("RealCurrencyPayment", "The order id argument value is empty!"),
                     error("RealCurrencyPayment", "The product id parameter value is empty!"),
                     canceled("RealCurrencyPayment")}));
    log.clear();

    // Infinity is refused as greater than the largest finite double.
    EXPECT_EQ(ValidatorRules::validateRealCurrencyPayment("o", kInf, "p", "USD"), std::nullopt);
    EXPECT_EQ(log.count("[inf] is greater than the max [1.7976931348623157e+308]"), 1u);
}

TEST(EconomyRules, SubscriptionPaymentRequiresBothIds) {
    LogCapture log;
    // The product id is cut from 256 characters to 255, and the transaction id is cleaned to "t".
    const auto payment = ValidatorRules::validateSubscriptionPayment(repeat('p', 256), "t\x01");
    ASSERT_TRUE(payment);
    EXPECT_EQ(payment->productId, repeat('p', 255));
    EXPECT_EQ(payment->transactionId, "t");
    log.clear();
    // Both empty ids are reported before the single cancel.
    EXPECT_EQ(ValidatorRules::validateSubscriptionPayment("\x01", ""), std::nullopt);
    EXPECT_EQ(log.texts(), (Texts{error("SubscriptionPayment", "The product id argument value is empty!"),
                                  error("SubscriptionPayment", "The transaction id argument value is empty!"),
                                  canceled("SubscriptionPayment")}));
}

// --- Progression -----------------------------------------------------------------------------------

TEST(ProgressionRules, StartKeepsAnEmptiedSourceAndRefusesANegativeDifficulty) {
    LogCapture log;
    // A source made only of control characters empties to "" and is kept rather than refused, with
    // no log line.
    const auto start = ValidatorRules::validateStartProgressionEvent(
        "Dungeon", ZQBStartProgressionEventParametersLocal{4, kControls});
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, (ValidatorRules::StartProgressionEventArguments{"Dungeon", {4, ""}}));
    EXPECT_TRUE(log.texts().empty());

    // With default parameters, the 41-character name is cut to 40.
    const auto plain = ValidatorRules::validateStartProgressionEvent(repeat('d', 41), {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (ValidatorRules::StartProgressionEventArguments{repeat('d', 40), {}}));
    log.clear();

    // A negative difficulty cancels the call, yet the source's cut warning is still written first,
    // so the source is checked before the difficulty.
    EXPECT_EQ(ValidatorRules::validateStartProgressionEvent("Dungeon", {-1, repeat('s', 41)}), std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{truncated("StartProgressionEvent", "The source parameter value", repeat('s', 41), 40),
                     error("StartProgressionEvent",
                           "The difficulty parameter value [-1] is less than the min [0] permitted value!"),
                     canceled("StartProgressionEvent")}));
}

TEST(ProgressionRules, FinishDropsBadResourcesButCancelsOnNameOrDuration) {
    LogCapture log;
    // The parameters are a flag, a duration of 30 and two resource maps; the first map's amount of
    // 0 is below its minimum of 1.
    const ZQBFinishProgressionEventParametersLocal parameters{
        true, 30, {{"gold", 0}, {"gems", 2}}, {{"xp", 9}}};
    // Only the zero entry is dropped, and the event itself goes through.
    const auto finish = ValidatorRules::validateFinishProgressionEvent("Dungeon", parameters);
    ASSERT_TRUE(finish);
    EXPECT_EQ(*finish, (ValidatorRules::FinishProgressionEventArguments{
                           "Dungeon", {true, 30, {{"gems", 2}}, {{"xp", 9}}}}));
    EXPECT_EQ(
        log.texts(),
        (Texts{error("FinishProgressionEvent",
                     "The value of the spent dictionary [0] is less than the min [1] permitted value!")}));
    log.clear();

    // An emptied name and a negative duration each write their own error before one cancel.
    EXPECT_EQ(ValidatorRules::validateFinishProgressionEvent("\x01", {false, -1, {}, {}}), std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("FinishProgressionEvent", "The event name argument value is empty!"),
                     error("FinishProgressionEvent",
                           "The duration parameter value [-1] is less than the min [0] permitted value!"),
                     canceled("FinishProgressionEvent")}));
}

// --- Social, referral and ads ----------------------------------------------------------------------

TEST(SocialRules, NetworkNamesAndReasonsAreCutAndRequired) {
    LogCapture log;
    // Network names are cut at 24 characters.
    EXPECT_EQ(ValidatorRules::validateSocialNetworkConnect({repeat('n', 25)}), repeat('n', 24));
    log.clear();
    // A network name that cleans to empty refuses the connect.
    EXPECT_EQ(ValidatorRules::validateSocialNetworkConnect({"\x01"}), std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("SocialNetworkConnect", "The social network name argument value is empty!"),
                     canceled("SocialNetworkConnect")}));
    log.clear();

    // Post reasons are cut at 32 characters; the network name "fb" passes unchanged.
    const auto post = ValidatorRules::validateSocialNetworkPost({"fb"}, repeat('r', 33));
    ASSERT_TRUE(post);
    EXPECT_EQ(*post, (ValidatorRules::SocialNetworkPostArguments{"fb", repeat('r', 32)}));
    log.clear();
    // Both arguments are checked, and both errors come before the one cancel.
    EXPECT_EQ(ValidatorRules::validateSocialNetworkPost({""}, ""), std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("SocialNetworkPost", "The social network name argument value is empty!"),
                     error("SocialNetworkPost", "The post reason argument value is empty!"),
                     canceled("SocialNetworkPost")}));
}

TEST(ReferrerRule, EmptiedValuesAreDroppedAndANothingLeftCancels) {
    LogCapture log;
    // Three entries: a source that cleans to "ads", a campaign that cleans to empty, and a
    // 256-character custom value.
    const ReferralData data{{ZQBReferralProperty::source(), "ads\x01"},
                            {ZQBReferralProperty::campaign(), kControls},
                            {ZQBReferralProperty("custom"), repeat('v', 256)}};
    // The emptied campaign is dropped with an error, the custom value is cut to 255 with one
    // warning, and the rest is returned.
    const auto kept = ValidatorRules::validateReferrer(data);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (ReferralData{{ZQBReferralProperty::source(), "ads"},
                                   {ZQBReferralProperty("custom"), repeat('v', 255)}}));
    EXPECT_TRUE(log.contains(
        error("Referrer", "The [] value of the utm data dictionary by [campaign] key is empty!")));
    EXPECT_EQ(log.count("WARNING"), 1u);
    log.clear();

    // With its only entry emptied the map is empty, which adds the referrer-empty error and
    // cancels the call.
    EXPECT_EQ(ValidatorRules::validateReferrer({{ZQBReferralProperty::term(), ""}}), std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("Referrer", "The [] value of the utm data dictionary by [term] key is empty!"),
                     error("Referrer", "The referrer argument value is empty!"), canceled("Referrer")}));
}

TEST(ReferrerRule, AReferralWithNoPredefinedKeyLeftIsRefused) {
    // Sent, it would be an empty referral, and the once-only rule would then drop the real one.
    LogCapture log;
    const std::string nothing =
        "The referrer argument value holds no value under the source, campaign, content, medium or term key: "
        "there is nothing to report.";
    // Only a custom key is present, with nothing under the five predefined keys, so the call is
    // refused.
    EXPECT_EQ(ValidatorRules::validateReferrer({{ZQBReferralProperty("custom"), "x"}}), std::nullopt);
    EXPECT_EQ(log.texts(), (Texts{error("Referrer", nothing), canceled("Referrer")}));
    log.clear();
    // The medium entry is dropped first, which leaves only the custom key, so the same refusal
    // follows its error.
    EXPECT_EQ(ValidatorRules::validateReferrer(
                  {{ZQBReferralProperty("custom"), "x"}, {ZQBReferralProperty::medium(), kControls}}),
              std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("Referrer", "The [] value of the utm data dictionary by [medium] key is empty!"),
                     error("Referrer", nothing), canceled("Referrer")}));
    log.clear();
    // One predefined key that holds a value is enough, a custom key beside it is accepted, and no
    // line is logged.
    EXPECT_TRUE(ValidatorRules::validateReferrer(
        {{ZQBReferralProperty("custom"), "x"}, {ZQBReferralProperty::term(), "t"}}));
    EXPECT_TRUE(log.texts().empty());
}

// A log line repeats no more than 1,000 characters of any argument, however long the argument.
TEST(ArgumentEchoes, NoLogLineRepeatsMoreThanAThousandCharactersOfAnArgument) {
    LogCapture log;
    // A million-character argument whose echo must show only its first 1,000 characters followed
    // by "...".
    const std::string huge = repeat('h', 1'000'000);
    const std::string shown = repeat('h', 1000) + "...";
    // Returns the length of the longest captured line.
    const auto longest = [&log] {
        std::size_t most = 0;
        for (const auto& text : log.texts()) {
            most = std::max(most, text.size());
        }
        return most;
    };
    // Worked bound: three echoes of 1,003 characters each, plus 300 for the fixed wording, gives 3
    // × 1003 + 300 = 3309.
    constexpr std::size_t bound = 3 * 1003 + 300;

    // Using the same huge text as both key and value puts two echoes into one line.
    ValidatorRules::validateCustomEvent("event", AnyCodableMap{{huge, AnyCodable(huge)}});
    EXPECT_LE(longest(), bound);
    EXPECT_TRUE(log.contains("The value of the parameters dictionary by [" + shown + "] key: " + shown +
                             " is longer than it is permitted."));
    log.clear();

    // The second entry adds a huge custom key and value, so the referrer's messages face huge text
    // both as key and as value.
    ValidatorRules::validateReferrer(
        {{ZQBReferralProperty::source(), huge}, {ZQBReferralProperty(huge), huge}});
    EXPECT_LE(longest(), bound);
    EXPECT_TRUE(log.contains("The [" + shown + "] value of the utm data dictionary by [source] key: " +
                             shown + " is longer than it is permitted."));
    log.clear();

    // The value 0 is below the range 1 to 10 and the key is far over 24, so the huge key is echoed
    // in the dictionary messages.
    ValidatorRules::validateResorces("LevelUp", "balance dictionary", IntMap{{huge, 0}}, 24, 1, 10);
    EXPECT_LE(longest(), bound);
    EXPECT_TRUE(log.contains("The [" + shown + "] key of the balance dictionary: " + shown));
    log.clear();

    // The huge currency code fails the length-3 check and is echoed cut.
    ValidatorRules::validateRealCurrencyPayment("order", 1.0, "product", huge);
    EXPECT_LE(longest(), bound);
    EXPECT_TRUE(log.contains("Parameter [" + shown + "] length must be equal to [3]."));
    log.clear();

    // PeopleValidatorRules is held to the same echo bound, given a huge key and a huge entry in
    // the keys array.
    zqb::PeopleValidatorRules::validateKey("Increment", huge);
    zqb::PeopleValidatorRules::validateUnset("Unset", {huge});
    EXPECT_LE(longest(), bound);
    EXPECT_TRUE(log.contains("The [" + shown + "] key argument: " + shown));
    EXPECT_TRUE(log.contains("The [" + shown + "] key of the keys array: " + shown));
}

TEST(AdImpressionRule, RevenueFromZeroAndOptionalTextsEmptiedSilently) {
    LogCapture log;
    // The network is cleaned to "net", revenue 0.0 is the minimum, the control-only third text
    // empties to nullopt with no message, and the unit is cut from 101 characters to 100 with a
    // warning.
    const auto impression = ValidatorRules::validateAdImpression("net\x01", 0.0, kControls, repeat('u', 101));
    ASSERT_TRUE(impression);
    EXPECT_EQ(*impression,
              (ValidatorRules::AdImpressionArguments{"net", 0.0, std::nullopt, repeat('u', 100)}));
    EXPECT_EQ(log.texts(),
              (Texts{truncated("AdImpression", "The unit argument value", repeat('u', 101), 100)}));
    log.clear();

    // -0.01 is below the 0.0 minimum and cancels the call, even with both optional texts absent.
    EXPECT_EQ(ValidatorRules::validateAdImpression("net", -0.01, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("AdImpression",
                           "The revenue argument value [-0.01] is less than the min [0.0] permitted "
                           "value!"),
                     canceled("AdImpression")}));
    log.clear();

    // The empty network and the NaN revenue each log an error, the network's first, before one
    // cancel.
    EXPECT_EQ(ValidatorRules::validateAdImpression("", kNaN, "p", "u"), std::nullopt);
    EXPECT_EQ(log.texts(),
              (Texts{error("AdImpression", "The network argument value is empty!"),
                     error("AdImpression", "The revenue argument value \n\tParameter cannot be NAN."),
                     canceled("AdImpression")}));
}

TEST(CancelNotice, NamesTheMethod) {
    LogCapture log;
    // The notice is written directly, not as the result of a failed check.
    ValidatorRules::notifyThatMethodExecutionWasCanceled("Tutorial");
    // lines() gives each line's level as well as its text, so the test can require the error
    // level.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, ZQBLogLevel::error);
    // The text opens with the level word ERROR and names the method.
    EXPECT_EQ(lines[0].text, "ERROR Execution of the Tutorial method was canceled!");
}
