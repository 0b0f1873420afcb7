// The library's own threads and memory under refused allocations and mappings: no exception leaves a thread,
// the failure is logged without memory of its own, a refused mapping falls back to the heap or fails that one
// buffer, and everything works again once memory is back.
#include "foundation/BlockPool.hpp"
#include "foundation/JsonRelease.hpp"
#include "foundation/Logger.hpp"
#include "foundation/MappedBlocks.hpp"
#include "foundation/PooledText.hpp"
#include "foundation/QueueManager.hpp"
#include "foundation/RecordArena.hpp"
#include "host/ThreadRunLoop.hpp"
#include "model/FlatParameters.hpp"
#include "support/Wait.hpp"
#include "unit/memory/RefusedMemory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace zqb {
namespace {

using test::RefusedMemory;
using test::waitUntil;

// The host's log closure, which may allocate while the library's allocations are refused: the lines it
// receives, with the level's word.
class HostLog {
public:
    HostLog() : previousLevel_(Logger::logLevel()) {
        Logger::setLogLevel(ZQBLogLevel::debug);
        Logger::setEngineLoggerMessageClosure([store = store_](ZQBLogLevel, const std::string& line) {
            RefusedMemory::Allowed allowed;
            std::lock_guard lock(store->mutex);
            store->lines.push_back(line);
        });
    }
    ~HostLog() {
        Logger::setEngineLoggerMessageClosure(nullptr);
        Logger::setLogLevel(previousLevel_);
    }
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(store_->mutex);
        return store_->lines;
    }
    bool waitFor(const std::string& fragment) const {
        return waitUntil([&] {
            for (const auto& line : lines()) {
                if (line.find(fragment) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
    ZQBLogLevel previousLevel_;
};

TEST(RefusedMemoryLogger, ALineThatFindsNoMemoryReachesTheHostFromALineSetAside) {
    HostLog log;
    const std::string longText(2 * Logger::setAsideLength, 'x');
    {
        RefusedMemory::OnThisThread refused;
        const uint64_t before = RefusedMemory::refusedAllocations();
        Logger::writeLog(ZQBLogLevel::error, "composed without memory");
        // Longer than a line set aside: cut at its length, never written past it.
        Logger::writeLog(ZQBLogLevel::warning, longText);
        EXPECT_GT(RefusedMemory::refusedAllocations(), before);
    }
    Logger::writeLog(ZQBLogLevel::info, longText);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ERROR composed without memory");
    EXPECT_EQ(lines[1], "WARNING " + longText.substr(0, Logger::setAsideLength - 8));
    // Once memory is back, lines are whole again.
    EXPECT_EQ(lines[2], "INFO " + longText);
}

TEST(RefusedMemoryQueue, AnOperationThatFailsWithoutMemoryIsLoggedAndTheWorkerGoesOn) {
    HostLog log;
    QueueManager queue("test.refused");
    std::atomic<int> ran{0};
    // The worker's own allocations are refused from inside the operation until the next one lifts the
    // refusal: the failure's line, and the handling around it, must need none.
    queue.addOperation([] {
        RefusedMemory::refuseOnThisThread(true);
        throw std::bad_alloc();
    });
    // Made beforehand: an exception of the library's own that carries a text.
    queue.addOperation([failure = std::runtime_error("the disk said no")] {
        RefusedMemory::refuseOnThisThread(true);
        throw failure;
    });
    queue.addOperation([&ran] {
        RefusedMemory::refuseOnThisThread(false);
        ++ran;
    });
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(
        log.waitFor("ERROR An operation of the queue test.refused has failed: no memory could be had"));
    EXPECT_TRUE(log.waitFor("ERROR An operation of the queue test.refused has failed: the disk said no"));
    // The queue works as before.
    queue.addOperation([&ran] { ++ran; });
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(ran.load(), 2);
}

TEST(RefusedMemoryQueue, OperationsQueuedWhileNoSlabCanBeMappedComeFromTheHeapAndAllRun) {
    QueueManager queue("test.unmapped");
    // Held at a closed gate, so that the blocks of the whole backlog are taken at once and the pool must map
    // slabs for them.
    std::promise<void> gate;
    queue.addOperation([opened = gate.get_future().share()] { opened.wait(); });
    constexpr int kOperations = 20'000;
    std::atomic<int> ran{0};
    const std::size_t mappedBefore = BlockPool::mappedBytes();
    {
        RefusedMemory::Mappings refused;
        const uint64_t before = RefusedMemory::refusedMappings();
        for (int index = 0; index < kOperations; ++index) {
            std::array<int64_t, 50> payload{};
            payload[0] = index;
            queue.addOperation([&ran, payload] { ran += payload[0] >= 0 ? 1 : 0; });
        }
        // The slabs the pool had in reserve, or could carve without a new mapping, ran out.
        EXPECT_GT(RefusedMemory::refusedMappings(), before);
    }
    gate.set_value();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(ran.load(), kOperations);

    // Mappings back: the pool maps again.
    std::promise<void> second;
    queue.addOperation([opened = second.get_future().share()] { opened.wait(); });
    for (int index = 0; index < kOperations; ++index) {
        std::array<int64_t, 50> payload{};
        queue.addOperation([&ran, payload] { ran += payload[0] == 0 ? 1 : 0; });
    }
    EXPECT_GT(BlockPool::mappedBytes(), mappedBefore);
    second.set_value();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished());
    EXPECT_EQ(ran.load(), 2 * kOperations);
}

TEST(RefusedMemoryBuffers, ALargeBufferWhoseMappingIsRefusedLivesInTheHeap) {
    const std::size_t mappedBefore = MappedBlocks::mappedBytes();
    {
        RefusedMemory::Mappings refused;
        // A vector growing through many sizes, each above the mapped threshold at the end.
        MappedVector<int64_t> values;
        for (int64_t value = 0; value < 200'000; ++value) {
            values.push_back(value);
        }
        MappedVector<int64_t> copy = values;
        EXPECT_EQ(copy.size(), 200'000u);
        EXPECT_EQ(copy.back(), 199'999);
        EXPECT_EQ(MappedBlocks::mappedBytes(), mappedBefore);
        // Given back while mappings are still refused: it goes back to the heap.
    }
    MappedVector<int64_t> mapped(200'000, 7);
    EXPECT_GT(MappedBlocks::mappedBytes(), mappedBefore);
    // A block from the heap and a mapped one side by side, both given back where they came from.
    void* fromHeap = nullptr;
    {
        RefusedMemory::Mappings refused;
        fromHeap = MappedBlocks::allocate(MappedBlocks::mappedFrom);
    }
    static_cast<char*>(fromHeap)[MappedBlocks::mappedFrom - 1] = 1;
    MappedBlocks::release(fromHeap, MappedBlocks::mappedFrom);
    EXPECT_EQ(mapped[199'999], 7);
}

// The texts and parameters a waiting call holds come from the library's pools; while the system refuses the
// pools a slab, from the heap, and each goes back where it came from, also once mappings are back.
TEST(RefusedMemoryBuffers, TextsAndParametersOfWaitingCallsLiveInTheHeapWhileNoSlabCanBeMapped) {
    const std::string longText(100, 'x');
    const std::string hugeText(100 * 1024, 'y');
    std::vector<PooledText> texts;
    std::vector<FlatParameters> parameters;
    {
        RefusedMemory::Mappings refused;
        const uint64_t before = RefusedMemory::refusedMappings();
        for (int index = 0; index < 20'000; ++index) {
            texts.emplace_back(longText);
        }
        FlatParameters huge;
        huge.add("text", hugeText);
        parameters.push_back(std::move(huge));
        EXPECT_GT(RefusedMemory::refusedMappings(), before);
    }
    for (int index = 0; index < 1'000; ++index) {
        texts.emplace_back(longText);
    }
    EXPECT_TRUE(std::all_of(texts.begin(), texts.end(),
                            [&](const PooledText& text) { return text.view() == longText; }));
    EXPECT_EQ(parameters.front().expand().begin()->second, AnyCodable(hugeText));
    texts.clear();
    parameters.clear();
}

TEST(RefusedMemoryBuffers, ARecordWhoseSlabCannotBeMappedFailsAloneAndTheNextOneIsMade) {
    // Records are cut from slabs: fill whatever slab is being cut, so that the next record needs a new one.
    std::vector<void*> records;
    for (int index = 0; index < 4'000; ++index) {
        records.push_back(RecordArena::allocate(64));
    }
    {
        RefusedMemory::Mappings refused;
        bool failed = false;
        try {
            // More than the slab being cut, the spare slabs the arena keeps and what is left of the address
            // space taken for slabs.
            for (int index = 0; index < 100'000; ++index) {
                records.push_back(RecordArena::allocate(64));
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
        // A large record maps a block of its own: refused as well.
        EXPECT_THROW(RecordArena::allocate(64 * 1024), std::bad_alloc);
    }
    void* after = RecordArena::allocate(64);
    ASSERT_NE(after, nullptr);
    records.push_back(after);
    for (void* record : records) {
        RecordArena::release(record);
    }
}

TEST(RefusedMemoryTimers, ARepeatingTimerWhoseThreadFindsNoMemoryKeepsFiring) {
    HostLog log;
    host::ThreadRunLoop loop("test loop");
    std::atomic<int> fired{0};
    // The first firing leaves the thread refusing allocations, as the system may when the timer comes
    // round again, and fails; the second lets them through.
    auto timer = loop.scheduleTimer(2, true, 0, [&fired] {
        const int firing = ++fired;
        if (firing == 1) {
            RefusedMemory::refuseOnThisThread(true);
            throw std::bad_alloc();
        }
        RefusedMemory::refuseOnThisThread(false);
    });
    ASSERT_TRUE(waitUntil([&] { return fired.load() >= 3; }));
    timer->invalidate();
    EXPECT_TRUE(log.waitFor("ERROR A timer of the test loop has failed: no memory could be had for it"));
}

}  // namespace
}  // namespace zqb

namespace zqb {
namespace {

// The JSON library destroys a non-empty array or object through a stack it allocates, in a destructor:
// refused there, the allocation ends the process. A tree released first is destroyed without one.
TEST(RefusedMemoryJson, AReleasedTreeIsDestroyedWithoutAnAllocation) {
    auto tree = std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::parse(
        R"({"items":[{"account":"a","value":[1,2,3]},{"account":"b","nested":{"deeper":[[4],[5,6]]}}]})"));
    const uint64_t refusedBefore = test::RefusedMemory::refusedAllocations();
    {
        const test::RefusedMemory::OnThisThread refused;
        releaseJson(*tree);
        tree.reset();
    }
    EXPECT_EQ(test::RefusedMemory::refusedAllocations(), refusedBefore);

    // Built deeper than a text is ever read: released as well, without an allocation.
    nlohmann::ordered_json deep = nlohmann::ordered_json::array();
    for (int level = 0; level < 3000; ++level) {
        nlohmann::ordered_json outer =
            level % 2 == 0 ? nlohmann::ordered_json::object() : nlohmann::ordered_json::array();
        if (outer.is_object()) {
            outer["n"] = level;
            outer["a"] = std::move(deep);
        } else {
            outer.push_back(std::move(deep));
            outer.push_back("text beyond the small strings' room");
        }
        deep = std::move(outer);
    }
    {
        const test::RefusedMemory::OnThisThread refused;
        releaseJson(deep);
        deep = nullptr;
    }
    EXPECT_EQ(test::RefusedMemory::refusedAllocations(), refusedBefore);
}

}  // namespace
}  // namespace zqb
