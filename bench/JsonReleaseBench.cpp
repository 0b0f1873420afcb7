// Emptying a JSON tree before it is destroyed (`releaseJson`), for a chain of arrays or objects nested as
// deep as the reader allows and far deeper, as a tree built by code may be: the cost per level should not
// grow with the depth.
//
//   build/normal/bench/JsonReleaseBench
#include "foundation/JsonRelease.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>

namespace {

using Json = nlohmann::ordered_json;

Json chain(int64_t depth, bool objects) {
    Json tree = objects ? Json::object() : Json::array();
    for (int64_t level = 0; level < depth; ++level) {
        Json outer = objects ? Json::object() : Json::array();
        if (objects) {
            outer["a"] = std::move(tree);
        } else {
            outer.push_back(std::move(tree));
        }
        tree = std::move(outer);
    }
    return tree;
}

void releaseChain(benchmark::State& state) {
    const int64_t depth = state.range(0);
    const bool objects = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        Json tree = chain(depth, objects);
        state.ResumeTiming();
        zqb::releaseJson(tree);
        benchmark::DoNotOptimize(tree);
    }
    state.SetItemsProcessed(state.iterations() * depth);
}

BENCHMARK(releaseChain)
    ->ArgsProduct({{512, 10000, 80000}, {0, 1}})
    ->ArgNames({"depth", "objects"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
