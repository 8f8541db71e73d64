/*
 * Checks that the map iterates in order of first insertion, that assigning to a present key
 * changes its value in place, and that lookups stay exact with thousands of entries.
 */
#include "varn/core/OrderedMap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using varn::OrderedMap;

TEST(OrderedMap, KeepsFirstInsertionOrderAndReplacesInPlace) {
    OrderedMap<std::string, int> m;
    m.assign("b", 1);
    m["a"] = 2;
    m.set("c", 3);
    // A second assignment must not move "b" to the end, so it stays first with the new value.
    m.assign("b", 4);
    std::vector<std::string> keys;
    for (const auto& [key, value] : m) {
        keys.push_back(key + "=" + std::to_string(value));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"b=4", "a=2", "c=3"}));
    EXPECT_EQ(*m.find(std::string_view("a")), 2);
    EXPECT_EQ(m.find("z"), nullptr);
    EXPECT_THROW((void)m.at("z"), std::out_of_range);
    OrderedMap<std::string, int> same;
    same.assign("b", 4);
    same.assign("a", 2);
    same.assign("c", 3);
    EXPECT_EQ(m, same);
    same.assign("a", 5);
    EXPECT_FALSE(m == same);
}

TEST(OrderedMap, FindsEveryKeyAmongManyWhateverTheirLowBits) {
    // Ids that share their low 20 bits, as a hostile file could pick them, and a long run of names.
    OrderedMap<std::uint32_t, std::uint32_t> ids;
    OrderedMap<std::string, std::size_t> names;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        // With i below 4096 the shift fills just the top 12 bits, so the ids stay distinct while
        // their low 20 bits are zero.
        ids.assign(i << 20, i);
        names.assign("name/" + std::to_string(i), i);
    }
    ASSERT_EQ(ids.size(), 4096u);
    for (std::uint32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(*ids.find(i << 20), i);
        ASSERT_EQ(names.at("name/" + std::to_string(i)), i);
    }
    EXPECT_FALSE(ids.contains(1));
    EXPECT_EQ(ids.begin()->key, 0u);
    EXPECT_EQ((ids.begin() + 4095)->value, 4095u);
}
