#include "database/WriteJournal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zqb {
namespace {

int64_t numberOf(const WriteJournal::Write& write) {
    return std::get<int64_t>(*write.values.at(1));
}

// A journal committed piece by piece is consumed from its front: what is left keeps its order, its values
// and its counts by table, and the memory of what was committed goes back as the pieces go, not once the
// last is in. A write refused on its replay leaves from within a piece or near the end alike.
TEST(WriteJournal, AJournalConsumedFromItsFrontKeepsWhatIsLeftAndGivesBackWhatWent) {
    std::ptrdiff_t taken = 0;
    WriteJournal journal([&](std::ptrdiff_t bytes) { taken += bytes; });
    const std::string events = "events";
    const std::string users = "users";
    const auto sql = std::make_shared<const std::string>("INSERT INTO events (eventJson, n) VALUES(?, ?)");
    constexpr int64_t kWrites = 200'000;
    const std::vector<OptionalSQLiteValue> text{SQLiteValue(std::string(100, 'x'))};
    for (int64_t index = 0; index < kWrites; ++index) {
        WriteJournal::Write shape;
        shape.table = index % 10 == 0 ? &users : &events;
        shape.inserts = index % 10 != 0;
        journal.add(sql, text, index, shape, static_cast<uint64_t>(index));
    }
    const std::ptrdiff_t full = taken;
    EXPECT_GT(full, kWrites * 100);
    EXPECT_EQ(journal.insertsInto("events"), static_cast<std::size_t>(kWrites / 10 * 9));
    EXPECT_EQ(journal.otherWritesTo("users"), static_cast<std::size_t>(kWrites / 10));

    constexpr int64_t kPiece = 1000;
    for (int64_t dropped = 0; dropped < kWrites - kPiece; dropped += kPiece) {
        ASSERT_EQ(numberOf(journal.at(0)), dropped);
        ASSERT_EQ(journal.unit(1), static_cast<uint64_t>(dropped + 1));
        journal.dropFront(kPiece);
    }
    ASSERT_EQ(journal.size(), static_cast<std::size_t>(kPiece));
    EXPECT_EQ(numberOf(journal.at(0)), kWrites - kPiece);
    EXPECT_EQ(journal.insertsInto("events"), static_cast<std::size_t>(kPiece / 10 * 9));
    EXPECT_EQ(journal.otherWritesTo("users"), static_cast<std::size_t>(kPiece / 10));
    EXPECT_TRUE(journal.touches("users"));
    EXPECT_FALSE(journal.touches("reports"));
    EXPECT_LT(taken, full / 20);

    // Spread over the piece, at its front, at its end: 199000 + 1, 2 and 998 leave, then 0 and 5, then 994,
    // 997 and 999.
    for (const auto& refused : {std::vector<std::size_t>{1, 2, 998}, std::vector<std::size_t>{0, 3},
                                std::vector<std::size_t>{990, 993, 994}}) {
        journal.erase(refused);
    }
    std::vector<int64_t> left;
    for (std::size_t index = 0; index < journal.size(); ++index) {
        left.push_back(numberOf(journal.at(index)) - (kWrites - kPiece));
    }
    ASSERT_EQ(left.size(), static_cast<std::size_t>(kPiece - 8));
    EXPECT_EQ(std::vector<int64_t>(left.begin(), left.begin() + 3), (std::vector<int64_t>{3, 4, 6}));
    EXPECT_EQ(std::vector<int64_t>(left.end() - 3, left.end()), (std::vector<int64_t>{993, 995, 996}));
    // 199000 + 0 was a user's write, the others events'.
    EXPECT_EQ(journal.otherWritesTo("users"), static_cast<std::size_t>(kPiece / 10 - 1));
    EXPECT_EQ(journal.insertsInto("events"), static_cast<std::size_t>(kPiece / 10 * 9 - 7));

    journal.dropFront(journal.size());
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(journal.touches("events"));
    journal.clear(256);
    EXPECT_LE(taken, 256 * 1024);
}

}  // namespace
}  // namespace zqb
