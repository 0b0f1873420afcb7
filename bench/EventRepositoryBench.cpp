// Storing and reading back events as the events service does: one autocommit insert per event through
// EventRepository into the real database file (WAL, synchronous=NORMAL), and a relaunch reading the whole
// table in the pages packing reads. Event texts are about 200 bytes, like a custom event with a few
// parameters. And what memory stored events take, with the texts the events service stores for a custom
// event with three parameters.
#include "BenchMeasures.hpp"
#include "database/SQLiteProvider.hpp"
#include "model/CompactEventText.hpp"
#include "model/CustomEvent.hpp"
#include "repositories/EventRepository.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/SharedDatabase.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kEvents = 100000;

std::shared_ptr<zqb::EventObject> makeEvent(int64_t index) {
    std::string json = R"({"code":"ce","timestamp":1700000000000,"sessionId":1699999990000,"level":3,)"
                       R"("name":"level_completed","parameters":{"score":)" +
                       std::to_string(index) + R"(,"mode":"arcade","bonus":true}})";
    return zqb::EventObject::make("ce", -1, 1, std::move(json));
}

void fill(zqb::EventRepository& repository) {
    for (int64_t index = 0; index < kEvents; ++index) {
        repository.insert(makeEvent(index));
    }
}

void BM_InsertEvents(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            zqb::test::ScopedEnvironment environment;
            auto database = zqb::test::sharedDatabase();
            zqb::EventRepository repository(database);
            state.ResumeTiming();
            fill(repository);
            state.PauseTiming();
            if (repository.countForUser(1) != kEvents) {
                state.SkipWithError("events missing");
            }
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kEvents), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertEvents)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Every stored event read in pages of `size`, as packing reads them; the number read.
int64_t readInPages(zqb::EventRepository& repository, std::size_t size,
                    std::vector<std::string>* texts = nullptr) {
    zqb::EventRepository::Page page;
    page.limit = size;
    int64_t read = 0;
    while (const auto events = repository.page(page)) {
        for (const auto& event : *events) {
            page.afterId = event.idKey;
            if (texts != nullptr) {
                texts->push_back(event.json);
            }
        }
        read += static_cast<int64_t>(events->size());
        if (events->size() < size) {
            break;
        }
    }
    return read;
}

void BM_ReadEventsAfterRelaunch(benchmark::State& state) {
    zqb::test::ScopedEnvironment environment;
    {
        auto database = zqb::test::sharedDatabase();
        zqb::EventRepository repository(database);
        fill(repository);
    }
    for (auto _ : state) {
        auto database = zqb::test::sharedDatabase();
        zqb::EventRepository repository(database);
        if (readInPages(repository, 512) != kEvents) {
            state.SkipWithError("events missing");
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kEvents), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadEventsAfterRelaunch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The table filled with the texts of the custom events the library stores for a call with three
// parameters, one event at a time as the events service inserts them. The counters split the heap's growth
// per event: SQLite's own heap and the rest, which stored events no longer take; beside them the lengths of
// the text and of its compact form.
void BM_StoredEventsMemory(benchmark::State& state) {
    zqb::test::ScopedEnvironment environment;
    const zqb::CustomEvent event(1700000000000, 1700000000000, 1, "match_finished",
                                 zqb::AnyCodableMap{{"mode", "duel"}, {"score", 1234}, {"ratio", 0.75}});
    const std::string text = event.getJson();
    for (auto _ : state) {
        auto database = zqb::test::sharedDatabase();
        zqb::EventRepository repository(database);
        const double heapBefore = zqb::bench::heapBytesInUse();
        const int64_t sqliteBefore = sqlite3_memory_used();
        for (int64_t index = 0; index < kEvents; ++index) {
            repository.insert(zqb::EventObject::make(event.eventCode(), -1, 1, text));
        }
        const double heap = zqb::bench::heapBytesInUse() - heapBefore;
        const auto sqlite = static_cast<double>(sqlite3_memory_used() - sqliteBefore);
        const auto events = static_cast<double>(kEvents);
        state.counters["heap_per_event"] = heap / events;
        state.counters["sqlite_per_event"] = sqlite / events;
        state.counters["rest_per_event"] = (heap - sqlite) / events;
        state.counters["json_length"] = static_cast<double>(text.size());
        state.counters["compact_length"] = static_cast<double>(zqb::CompactEventText::compactSize(text));
    }
}
BENCHMARK(BM_StoredEventsMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// What packing a report reads of each stored row: its text, as the package carries it, in pages.
void BM_ReadPagedTexts(benchmark::State& state) {
    zqb::test::ScopedEnvironment environment;
    const zqb::CustomEvent event(1700000000000, 1700000000000, 1, "match_finished",
                                 zqb::AnyCodableMap{{"mode", "duel"}, {"score", 1234}, {"ratio", 0.75}});
    auto database = zqb::test::sharedDatabase();
    zqb::EventRepository repository(database);
    constexpr int64_t kStored = 10000;
    for (int64_t index = 0; index < kStored; ++index) {
        repository.insert(zqb::EventObject::make(event.eventCode(), -1, 1, event.getJson()));
    }
    for (auto _ : state) {
        std::vector<std::string> texts;
        texts.reserve(kStored);
        readInPages(repository, 512, &texts);
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetItemsProcessed(state.iterations() * kStored);
}
BENCHMARK(BM_ReadPagedTexts)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
