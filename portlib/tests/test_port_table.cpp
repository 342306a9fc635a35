#include "core/port_table.h"

#include <gtest/gtest.h>

namespace {

struct Rec { int id; };

TEST(PortTable, NumbersFollowPositionsAndCloseRenumbersLaterPorts) {
    tavik::PortTable<Rec> t;
    EXPECT_EQ(t.add({10}), 1);
    EXPECT_EQ(t.add({20}), 2);
    ASSERT_TRUE(t.remove(1));
    ASSERT_NE(t.find(1), nullptr);
    EXPECT_EQ(t.find(1)->id, 20);       // the second port is now number 1
    EXPECT_EQ(t.find(2), nullptr);      // and number 2 designates nothing
    EXPECT_EQ(t.add({30}), 2);          // a third open takes number 2
}

TEST(PortTable, ZeroIsTheLastEntryAndOutOfRangeIsUnknown) {
    tavik::PortTable<Rec> t;
    EXPECT_EQ(t.find(0), nullptr);
    EXPECT_FALSE(t.remove(0));
    t.add({1});
    t.add({2});
    EXPECT_EQ(t.find(0)->id, 2);
    EXPECT_EQ(t.find(3), nullptr);      // count + 1
    EXPECT_EQ(t.find(-1), nullptr);
    ASSERT_TRUE(t.remove(0));
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.find(0)->id, 1);
}

}  // namespace
