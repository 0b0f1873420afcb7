// What a call waiting in the income queue is counted for against the queue's bound must be no less than what
// the heap gives its copies: the general allocator's chunks, not the bytes asked for.
#include "foundation/HeapBytes.hpp"
#include "host/StoreKit.hpp"
#include "model/AnyCodable.hpp"
#include "model/FlatParameters.hpp"
#include "model/ZQBFinishProgressionEventParametersLocal.hpp"
#include "model/ZQBStartProgressionEventParametersLocal.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The chunks of the blocks this thread asks for while `counting` is set, as the allocator model counts them.
thread_local bool counting = false;
thread_local std::size_t countedBytes = 0;

}  // namespace

// The replacements pair malloc with free, which the compiler cannot see through new and delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (counting) {
        countedBytes += zqb::heap_bytes::block(size);
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace zqb {
namespace {

// The chunks that a copy of `value` takes from the heap.
template <typename T>
std::size_t copyBytes(const T& value) {
    countedBytes = 0;
    counting = true;
    const T copy = value;
    counting = false;
    return countedBytes;
}

TEST(QueuedCallBytes, TheChunkModelIsTheAllocatorsOwn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators lay out their blocks otherwise";
#else
    for (const std::size_t size : {1, 8, 24, 25, 40, 100, 176, 1000, 4000}) {
        void* memory = std::malloc(size);
        ASSERT_NE(memory, nullptr);
        // The usable part of a chunk is all of it but its size word.
        EXPECT_EQ(heap_bytes::block(size), ::malloc_usable_size(memory) + sizeof(std::size_t)) << size;
        std::free(memory);
    }
#endif
}

TEST(QueuedCallBytes, ACallsArgumentsAreCountedForEveryChunkTheirCopiesTake) {
    const std::string text(40, 'x');
    EXPECT_EQ(heapBytes(std::string("short")), 0u);
    EXPECT_GE(heapBytes(text), copyBytes(text));

    const std::map<std::string, int64_t> balances{{"gold", 1}, {std::string(30, 'g'), 2}, {"gems", 3}};
    EXPECT_GE(heapBytes(balances), copyBytes(balances));

    AnyCodableMap nested;
    nested.insert(std::string(20, 'k'), AnyCodable(std::string(50, 'v')));
    nested.insert("list", AnyCodable(AnyCodableList{AnyCodable(std::string(33, 'e')), AnyCodable(1)}));
    AnyCodableMap parameters;
    parameters.insert("level", AnyCodable(12));
    parameters.insert("inner", AnyCodable(nested));
    parameters.insert("url", AnyCodable(AnyCodable::Url{std::string(60, 'u')}));
    EXPECT_GE(heapBytes(parameters), copyBytes(parameters));
    EXPECT_GT(heapBytes(parameters), heapBytes(nested));

    FlatParameters flat;
    for (int index = 0; index < 8; ++index) {
        flat.add("key" + std::to_string(index), std::string_view("a value of some length"));
    }
    EXPECT_GE(heapBytes(flat), copyBytes(flat));

    const ZQBFinishProgressionEventParametersLocal finish{true, 5, balances, {{std::string(25, 'e'), 1}}};
    EXPECT_GE(heapBytes(finish), copyBytes(finish));
    const ZQBStartProgressionEventParametersLocal start{1, std::string(70, 's')};
    EXPECT_GE(heapBytes(start), copyBytes(start));

    host::PaymentTransaction restored{std::string(30, 't'), std::string(30, 'p'), nullptr};
    const host::PaymentTransaction transaction{
        std::string(30, 't'), std::string(30, 'p'),
        std::make_shared<const host::PaymentTransaction>(std::move(restored))};
    // The original is shared, not copied: counted all the same, as the call keeps it alive.
    EXPECT_GT(heapBytes(transaction), copyBytes(transaction));
}

}  // namespace
}  // namespace zqb
