// The index list that grows by pieces.
#include "dialogs/config/PieceList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Entry
{
    int value;
    char pad[12];
};

std::vector<int> values(const CPieceList<Entry, 4>& list)
{
    std::vector<int> out;
    list.forEach([&](const Entry& e) { out.push_back(e.value); });
    return out;
}

} // namespace

// Items keep their order across piece edges; taking the last ones back and adding again at an
// edge (a failed write takes back what it indexed) loses and repeats nothing.
TEST(PieceListTest, GrowsAndShrinksAcrossPieces)
{
    CPieceList<Entry, 4> list;
    EXPECT_TRUE(list.empty());
    std::vector<int> expected;
    for (int i = 0; i < 11; ++i) {
        list.push_back(Entry{i, {}});
        expected.push_back(i);
    }
    EXPECT_EQ(list.size(), 11u);
    EXPECT_EQ(values(list), expected);

    for (int i = 0; i < 7; ++i) {
        list.pop_back();
        expected.pop_back();
    }
    EXPECT_EQ(values(list), expected); // 0..3: exactly one piece
    for (int i = 100; i < 110; ++i) {
        list.push_back(Entry{i, {}});
        expected.push_back(i);
        if (i % 3 == 0) {
            list.pop_back();
            expected.pop_back();
        }
    }
    EXPECT_EQ(values(list), expected);
    EXPECT_EQ(list.front().value, 0);
    while (!list.empty())
        list.pop_back();
    EXPECT_EQ(values(list), std::vector<int>());
    list.push_back(Entry{7, {}});
    EXPECT_EQ(values(list), std::vector<int>{7});
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.size(), 0u);
}
