// The store of block sample storage: what it keeps for reuse and what it frees. Sizes
// are far from any test recording's blocks, which share the store.

#include "signal/SampleStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova {
namespace {

using TStore = TSampleStore<std::int16_t>;

TEST(SampleStore, StorageGivenBackIsTakenAgainWhenItFits) {
    auto first = TStore::Take(50'000);
    const std::int16_t* kept = first.get();
    const std::size_t capacity = first.get_deleter().fCapacity;
    ASSERT_GE(capacity, 50'000u);
    const std::size_t idle = TStore::IdleBytes();
    first.reset();
    EXPECT_EQ(TStore::IdleBytes(), idle + capacity * sizeof(std::int16_t));

    auto small = TStore::Take(100); // far smaller: not handed the large one
    EXPECT_NE(small.get(), kept);
    auto again = TStore::Take(49'990);
    EXPECT_EQ(again.get(), kept);
    EXPECT_EQ(again.get_deleter().fCapacity, capacity);
}

TEST(SampleStore, KeepsNoMoreThanTheIdleLimit) {
    std::vector<TStore::TValues> held;
    for (int i = 0; i < 48; ++i)
        held.push_back(TStore::Take(std::size_t{1} << 20)); // 2 MiB each
    held.clear();
    EXPECT_LE(TStore::IdleBytes(), cIdleSampleBytes);
    EXPECT_GT(TStore::IdleBytes(), cIdleSampleBytes / 2);
}

} // namespace
} // namespace kestrova
