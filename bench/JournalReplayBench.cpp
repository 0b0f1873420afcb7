// How fast writes held back in memory reach the file once the failure that held them passes, beside how fast
// the same writes are stored when nothing fails. `state.range(0)` event rows of about 200 bytes are inserted
// through a provider whose writes share groups on a writer queue, run here by hand as the income queue runs
// them, into the real database file (WAL, synchronous=NORMAL):
// - BM_StoreEvents: stored as a burst is, in groups of at most a thousand writes, then made durable;
// - BM_ReplayHeldBackEvents: made while every write to the files fails (a failing card: they wait in memory),
//   with two stopping calls meanwhile, then, the failure over, made durable by one commit, as a stopping
//   call makes it; only that commit is timed. Its rows/s is the replay rate.
#include "database/SQLiteProvider.hpp"
#include "database/Statement.hpp"
#include "support/FailingFileWrites.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/SharedDatabase.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

zqb::ColumnMap eventRow(int64_t index) {
    std::string json = R"({"code":"ce","timestamp":1700000000000,"sessionId":1699999990000,"level":3,)"
                       R"("name":"level_completed","parameters":{"score":)" +
                       std::to_string(index) + R"(,"mode":"arcade","bonus":true}})";
    return {{"code", zqb::SQLiteValue(std::string("ce"))},
            {"userId", zqb::SQLiteValue(int64_t{1})},
            {"eventJson", zqb::SQLiteValue(std::move(json))}};
}

// The writer queue, run on the benchmark's thread: what it posts runs when `runPosted` is called; timers
// never fire, so that only the commits the benchmark makes reach the file.
struct Writer {
    std::vector<std::function<void()>> posted;

    zqb::SQLiteProvider::WriterQueue queue() {
        zqb::SQLiteProvider::WriterQueue writer;
        writer.isCurrent = [] { return true; };
        writer.post = [this](std::function<void()> operation) { posted.push_back(std::move(operation)); };
        writer.runAfter = [](int64_t, std::function<void()>) {};
        return writer;
    }
    void runPosted() {
        auto operations = std::move(posted);
        posted.clear();
        for (auto& operation : operations) {
            operation();
        }
    }
};

int64_t storedEvents() {
    zqb::SQLiteProvider reader = zqb::test::openDatabase();
    const auto rows = reader.queryRows("events", {});
    return rows ? static_cast<int64_t>(rows->size()) : -1;
}

void store(zqb::SQLiteProvider& provider, Writer& writer, int64_t events) {
    for (int64_t index = 0; index < events; ++index) {
        provider.insert("events", eventRow(index));
        if (index % 1000 == 999) {
            writer.runPosted();
        }
    }
}

// Each iteration on a fresh data folder, with a provider grouped on a writer run here: `untimed` runs first,
// then `timed`, the one measured, after which the file must hold `rows` events. The rate is of `events`.
template <typename Untimed, typename Timed>
void measure(benchmark::State& state, int64_t events, int64_t rows, Untimed untimed, Timed timed) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            zqb::test::ScopedEnvironment environment;
            Writer writer;
            auto provider = zqb::test::sharedDatabase();
            provider->groupWritesOn(writer.queue());
            untimed(*provider, writer);
            state.ResumeTiming();
            timed(*provider, writer);
            state.PauseTiming();
            if (storedEvents() != rows) {
                state.SkipWithError("events missing");
            }
        }
        state.ResumeTiming();
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * events), benchmark::Counter::kIsRate);
}

// Up to the most events the library keeps in memory.
void backlogs(benchmark::internal::Benchmark* run) {
    run->Arg(30'000)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

void BM_StoreEvents(benchmark::State& state) {
    const int64_t events = state.range(0);
    measure(
        state, events, events, [](zqb::SQLiteProvider&, Writer&) {},
        [&](zqb::SQLiteProvider& provider, Writer& writer) {
            store(provider, writer, events);
            provider.commitWrites();
        });
}
BENCHMARK(BM_StoreEvents)->Apply(backlogs);

void BM_ReplayHeldBackEvents(benchmark::State& state) {
    const int64_t events = state.range(0);
    zqb::test::FailingFileWrites writes;
    measure(
        state, events, events + 1,
        [&](zqb::SQLiteProvider& provider, Writer& writer) {
            provider.insert("events", eventRow(-1));
            provider.commitWrites();
            writes.setFailing(true);
            store(provider, writer, events);
            // Two stopping calls while the failure lasts, each trying the writes for a second: by then the
            // journal goes in pieces of a write or a few, as after the failure of 12 s that was seen.
            provider.commitWrites();
            provider.commitWrites();
            writes.setFailing(false);
        },
        [](zqb::SQLiteProvider& provider, Writer&) { provider.commitWrites(); });
}
BENCHMARK(BM_ReplayHeldBackEvents)->Apply(backlogs);

}  // namespace

BENCHMARK_MAIN();
