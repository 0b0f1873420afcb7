// Texts nested deeper than the library reads, as another application or a damaged disk may leave them in a
// shared file: every reader takes the same number of levels and stops at the first one beyond it, whatever
// the depth of the rest; what walks a tree level by level fits a library thread's stack at that depth; and a
// tree is emptied whole, however deep it was built.
#include "foundation/JsonDepth.hpp"
#include "foundation/JsonParse.hpp"
#include "foundation/JsonRelease.hpp"
#include "foundation/LibraryThread.hpp"
#include "model/AnyCodable.hpp"
#include "model/JsonText.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace zqb {
namespace {

using Json = nlohmann::ordered_json;

// `depth` arrays ("[[[]]]") or objects ("{"a":{"a":1}}") one in the other, each object level with a member
// beside the nested one in the second form.
std::string nestedText(std::size_t depth, bool objects) {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += objects ? R"({"n":1,"a":)" : "[";
    }
    text += objects ? "1" : "";
    text.append(depth, objects ? '}' : ']');
    return text;
}

// The levels of arrays and objects along the way down through each container's last member.
std::size_t depthOf(const Json& json) {
    std::size_t depth = 0;
    const Json* node = &json;
    while (node->is_array() || node->is_object()) {
        ++depth;
        if (node->empty()) {
            break;
        }
        node = node->is_array() ? &node->back() : &std::prev(node->end()).value();
    }
    return depth;
}

TEST(JsonDepth, EveryReaderTakesTheLimitAndStopsAtTheLevelBeyondIt) {
    for (const bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        const std::string deepest = nestedText(maxJsonDepth, objects);
        EXPECT_EQ(depthOf(*JsonParse::plain<Json>(deepest)), maxJsonDepth);
        EXPECT_EQ(depthOf(*JsonText::parse(deepest)), maxJsonDepth);

        const std::string beyond = nestedText(maxJsonDepth + 1, objects);
        EXPECT_THROW(JsonParse::plain<Json>(beyond), JsonParse::TooDeep);
        EXPECT_THROW(JsonParse::plain<nlohmann::json>(beyond), JsonParse::TooDeep);
        EXPECT_THROW(JsonText::parse(beyond), JsonParse::TooDeep);
        bool tooDeep = false;
        EXPECT_TRUE(JsonParse::plain<Json>(beyond, JsonParse::Invalid::discard, &tooDeep)->is_discarded());
        EXPECT_TRUE(tooDeep);

        // A text that is not JSON is told apart from one nested too deep.
        tooDeep = false;
        EXPECT_TRUE(
            JsonParse::plain<Json>(deepest.substr(1), JsonParse::Invalid::discard, &tooDeep)->is_discarded());
        EXPECT_FALSE(tooDeep);
    }
}

// Eighty thousand levels, as a damaged shared file held them: refused at the first level beyond the limit,
// or read with that level empty where the reader asks for it, the rest parsed but never built.
TEST(JsonDepth, ATextEightyThousandLevelsDeepIsRefusedOrReadEmptyBeyondTheLimit) {
    for (const bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        const std::string text = nestedText(80000, objects);
        bool tooDeep = false;
        EXPECT_TRUE(
            JsonParse::plain<nlohmann::json>(text, JsonParse::Invalid::discard, &tooDeep)->is_discarded());
        EXPECT_TRUE(tooDeep);
        EXPECT_THROW(JsonText::parse(text), JsonParse::TooDeep);

        bool readEmpty = false;
        const auto tree = JsonText::parse(text, JsonParse::DeepValues::readEmpty, &readEmpty);
        EXPECT_TRUE(readEmpty);
        EXPECT_EQ(depthOf(*tree), maxJsonDepth + 1);
        // Below the limit the text's end is still checked.
        EXPECT_THROW(JsonText::parse(text + "]", JsonParse::DeepValues::readEmpty),
                     nlohmann::json::parse_error);
    }
    bool readEmpty = true;
    static_cast<void>(
        JsonText::parse(nestedText(maxJsonDepth, true), JsonParse::DeepValues::readEmpty, &readEmpty));
    EXPECT_FALSE(readEmpty);
}

// The library's threads run on small stacks: the walks that recurse once per level (the writers, a copy, the
// dynamic values' reader) take a tree read at the limit there.
TEST(JsonDepth, ATreeAtTheLimitIsWalkedOnALibraryThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "a sanitizer's frames are several times those of the release build, whose stack this checks";
#endif
    bool walked = false;
    LibraryThread thread([&walked] {
        for (const bool objects : {false, true}) {
            const auto tree = JsonText::parse(nestedText(maxJsonDepth, objects));
            const std::string compact = JsonText::write(*tree);
            const Json copy = *tree;
            const std::string dumped = copy.dump();
            const std::string pretty = JsonText::write(*tree, JsonText::Style::pretty);
            const Json again = AnyCodable::fromJson(*tree).toJson();
            if (compact != dumped || depthOf(again) != maxJsonDepth || pretty.empty()) {
                return;
            }
        }
        walked = true;
    });
    thread.join();
    EXPECT_TRUE(walked);
}

// A tree built by code may be deeper than any text is read: its release forgets the top of its way down
// and climbs back from the root, and still empties every level.
TEST(JsonDepth, ATreeBuiltEightyThousandLevelsDeepIsEmptiedWhole) {
    for (const bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        Json tree = objects ? Json::object() : Json::array();
        for (std::size_t level = 0; level < 80000; ++level) {
            Json outer = objects ? Json::object() : Json::array();
            if (objects) {
                outer["n"] = level;
                outer["a"] = std::move(tree);
            } else {
                outer.push_back(level);
                outer.push_back(std::move(tree));
            }
            tree = std::move(outer);
        }
        releaseJson(tree);
        EXPECT_TRUE(tree.empty());
        EXPECT_EQ(tree.is_object(), objects);
    }
}

}  // namespace
}  // namespace zqb
