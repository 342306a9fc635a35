#include "transport/port_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A record whose "device" is a counter of releases, so that a test sees
// exactly when and how often the table lets a record go.
struct Rec {
    int id;
    std::atomic<int>* releases;
    bool releaseWorks;
};

bool releaseRec(Rec& r) {
    r.releases->fetch_add(1);
    return r.releaseWorks;
}

using Table = tavik::PortTable<Rec>;

TEST(PortTable, NumbersFollowPositionsAndCloseRenumbersLaterPorts) {
    std::atomic<int> released{0};
    Table t(&releaseRec, tavik::ClosedRecords::Erase);
    EXPECT_EQ(t.add({10, &released, true}), 1);
    EXPECT_EQ(t.add({20, &released, true}), 2);
    ASSERT_EQ(t.close(1), tavik::CloseResult::Closed);
    EXPECT_EQ(released.load(), 1);
    ASSERT_TRUE(t.find(1));
    EXPECT_EQ(t.find(1)->id, 20);       // the second port is now number 1
    EXPECT_FALSE(t.find(2));            // and number 2 designates nothing
    EXPECT_EQ(t.add({30, &released, true}), 2);   // a third open takes number 2
}

TEST(PortTable, ZeroIsTheLastEntryAndOutOfRangeIsUnknown) {
    std::atomic<int> released{0};
    Table t(&releaseRec, tavik::ClosedRecords::Erase);
    EXPECT_FALSE(t.find(0));
    EXPECT_EQ(t.close(0), tavik::CloseResult::Unknown);
    t.add({1, &released, true});
    t.add({2, &released, false});
    EXPECT_EQ(t.find(0)->id, 2);
    EXPECT_FALSE(t.find(3));            // count + 1
    EXPECT_FALSE(t.find(-1));
    EXPECT_EQ(t.close(0), tavik::CloseResult::CloseFailed);   // gone all the same
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.find(0)->id, 1);
    EXPECT_EQ(released.load(), 1);
}

TEST(PortTable, KeptRecordsStayInPlaceClosed) {
    std::atomic<int> released{0};
    Table t(&releaseRec, tavik::ClosedRecords::KeepInPlace);
    t.add({1, &released, true});
    t.add({2, &released, true});
    EXPECT_EQ(t.close(1), tavik::CloseResult::Closed);
    EXPECT_EQ(t.close(1), tavik::CloseResult::Unknown);   // closed once only
    EXPECT_FALSE(t.find(1));
    EXPECT_EQ(t.find(2)->id, 2);                         // numbers unchanged
    EXPECT_EQ(t.close(0), tavik::CloseResult::Closed);
    EXPECT_FALSE(t.find(0));                             // 0: the newest, closed
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(released.load(), 2);
}

// A record closed by number while a call still holds it is out of use at
// once, but released only when that call lets go: its device cannot be
// reused under the caller.
TEST(PortTable, CloseWhileHeldReleasesWhenTheLastHoldEnds) {
    for (const auto mode : {tavik::ClosedRecords::Erase, tavik::ClosedRecords::KeepInPlace}) {
        std::atomic<int> released{0};
        Table t(&releaseRec, mode);
        t.add({1, &released, true});
        Table::Hold a = t.find(1);
        Table::Hold b = t.find(0);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(t.close(1), tavik::CloseResult::Closed);
        EXPECT_FALSE(t.find(1));
        EXPECT_FALSE(a.open());
        EXPECT_EQ(a->id, 1);                 // still readable by its holder
        a.reset();
        EXPECT_EQ(released.load(), 0);
        b.reset();
        EXPECT_EQ(released.load(), 1);
    }
}

// A caller's own record, held from its open, is closed by identity: the
// numbers of the records around it do not matter.
TEST(PortTable, OwnRecordIsClosedByIdentity) {
    std::atomic<int> released{0};
    Table t(&releaseRec, tavik::ClosedRecords::Erase);
    Table::Hold own;
    t.add({1, &released, true});
    EXPECT_EQ(t.add({2, &released, true}, &own), 2);
    t.add({3, &released, true});
    EXPECT_EQ(t.close(1), tavik::CloseResult::Closed);   // own record is now number 1
    EXPECT_TRUE(own.open());
    EXPECT_EQ(t.close(std::move(own)), tavik::CloseResult::Closed);
    EXPECT_FALSE(own);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t.find(1)->id, 3);
    EXPECT_EQ(released.load(), 2);

    // Closed by someone else first: the owner's close finds nothing to close
    // but still releases the record, once.
    t.add({4, &released, true}, &own);
    EXPECT_EQ(t.close(0), tavik::CloseResult::Closed);
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(t.close(std::move(own)), tavik::CloseResult::Unknown);
    EXPECT_EQ(released.load(), 3);
}

// Opens, look-ups and closes from several threads at once: every record is
// released exactly once, the table ends empty, and each thread's own record
// is the one it closes.
TEST(PortTable, ConcurrentOpensAndClosesKeepTheTableWhole) {
    std::atomic<int> released{0};
    Table t(&releaseRec, tavik::ClosedRecords::Erase);
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&, n] {
            for (int i = 0; i < kRounds; ++i) {
                Table::Hold own;
                const int id = n * kRounds + i;
                t.add({id, &released, true}, &own);
                if (own->id != id) ++wrong;
                if (Table::Hold any = t.find(0); any && any->id < 0) ++wrong;
                if (t.close(std::move(own)) != tavik::CloseResult::Closed) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(released.load(), kThreads * kRounds);
}

}  // namespace
