// The multi-selection of list adapters: the order each operation leaves the rows in, which
// operations notify the lists, the "no row" mark of a box started below the rows, and drops.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "ListFixtures.h"

using namespace SOUI;

namespace {

// Checks the selection that a list adapter keeps: which rows it holds, in what order, and whether
// an operation notifies observers. Fixture ties an adapter to a counter that is registered for as
// long as the adapter is in use. The tests bring the adapter into a state, note the count, run the
// operation and compare the selection and the count's increase. The order matters because ranges
// start from an entry of the selection or from a separate anchor.
struct Fixture {
    Fixture(int rows = 10) : a(new RowsAdapter(rows)) { a->registerDataSetObserver(&counter); }
    ~Fixture() {
        // The counter is destroyed right after this body, so it is taken off the adapter before
        // the adapter is released.
        a->unregisterDataSetObserver(&counter);
        a->Release();
    }
    RowsAdapter* a;
    RowsAdapter::Counter counter;
};

TEST(McAdapterEx, OperationsLeaveRowsInOrderAndNotifyAsDocumented) {
    using Op = std::function<void(RowsAdapter&)>;
    struct Case {
        const char* what;
        Op setup, op;
        // Compared in order, not as a set: a range runs from its start to its target, so it may
        // count downwards.
        std::vector<int> want;
        int notifications;  // raised by `op`
    } cases[] = {
        {"range on an empty selection",
         [](RowsAdapter&) {},
         [](RowsAdapter& a) { a.SelectRangeTo(3); },
         {},
         0},
        {"range down from 7",
         [](RowsAdapter& a) { a.SetSingleSel(7); },
         [](RowsAdapter& a) { a.SelectRangeTo(3); },
         {7, 6, 5, 4, 3},
         1},
        {"ranges pivot on the previous end",
         [](RowsAdapter& a) {
             a.SetSingleSel(5);
             // Leaves 5, 4, 3, 2. The next range starts from the last entry, 2, and not from 5,
             // hence 2, 3, 4.
             a.SelectRangeTo(2);
         },
         [](RowsAdapter& a) { a.SelectRangeTo(4); },
         {2, 3, 4},
         1},
        {"toggle twice restores without notifying",
         [](RowsAdapter& a) {
             a.SetSingleSel(1);
             a.ToggleSel(4);
         },
         [](RowsAdapter& a) {
             // Takes 1 out of {1, 4} and then adds it at the end, giving {4, 1}: the same rows in
             // another order.
             a.ToggleSel(1);
             a.ToggleSel(1);
         },
         {4, 1},
         0},
        {"box from below the rows up to 2",
         [](RowsAdapter& a) { a.SetAnchorSel(-1); },
         [](RowsAdapter& a) { a.ShiftSelectTo(2); },
         {9, 8, 7, 6, 5, 4, 3, 2},
         1},
        {"box from below the rows onto the last",
         [](RowsAdapter& a) { a.SetAnchorSel(-1); },
         [](RowsAdapter& a) { a.ShiftSelectTo(12); },
         {12},
         1},
        {"box on its anchor",
         [](RowsAdapter& a) { a.SetAnchorSel(4); },
         [](RowsAdapter& a) { a.ShiftSelectTo(4); },
         {4},
         1},
        {"box pivots on the anchor, not the first entry",
         [](RowsAdapter& a) {
             a.SetAnchorSel(4);
             // Leaves 4 to 8 selected. The next box starts at the anchor 4 again and replaces
             // these rows.
             a.ShiftSelectTo(8);
         },
         [](RowsAdapter& a) { a.ShiftSelectTo(1); },
         {4, 3, 2, 1},
         1},
        {"box to no row",
         [](RowsAdapter& a) { a.SetAnchorSel(4); },
         [](RowsAdapter& a) { a.ShiftSelectTo(-1); },
         {4},
         0},
        {"single keeps the anchor",
         [](RowsAdapter& a) {
             a.SetAnchorSel(3);
             // Selects 6 but leaves the anchor at 3, from which the box to 5 then starts.
             a.SetSingleSel(6);
         },
         [](RowsAdapter& a) { a.ShiftSelectTo(5); },
         {3, 4, 5},
         1},
        {"clear is silent",
         [](RowsAdapter& a) { a.SetSingleSel(6); },
         [](RowsAdapter& a) { a.ClearSel(); },
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.setup(*f.a);
        // Taken after the setup, so that only notifications raised by the operation are counted.
        int before = f.counter.count;
        c.op(*f.a);
        EXPECT_EQ(f.a->Sel(), c.want);
        EXPECT_EQ(f.counter.count - before, c.notifications);
        // Goes from the "no row" mark -1 past the ten rows to 13, which includes the index 12 that
        // one case selects.
        for (int row = -1; row < 14; ++row)
            EXPECT_EQ(f.a->IsSelected(row), std::count(c.want.begin(), c.want.end(), row) == 1) << row;
    }
}

TEST(McAdapterEx, DropsAskTheAdapterOnlyForUnselectedTargets) {
    Fixture f;
    f.a->SetAnchorSel(2);
    f.a->ShiftSelectTo(4);
    int before = f.counter.count;
    // Row 3 is inside the selection {2, 3, 4}, so the adapter is not asked to move anything.
    f.a->DropSelTo(3);   // onto the selection itself
    f.a->DropSelTo(-1);  // onto no row
    EXPECT_TRUE(f.a->moves.empty());
    f.a->DropSelTo(8);  // the scan lists refuse moves: nothing changes
    // The adapter was asked once, for row 8, but its answer was a refusal, so no notification
    // follows.
    EXPECT_EQ(f.a->moves, std::vector<int>{8});
    EXPECT_EQ(f.counter.count, before);
    EXPECT_EQ(f.a->Sel(), (std::vector<int>{2, 3, 4}));
    f.a->moveResult = true;
    f.a->DropSelTo(0);
    // An accepted move notifies exactly once.
    EXPECT_EQ(f.counter.count, before + 1);
}

TEST(McAdapterEx, LargeSelectionsAnswerMembershipQuickly) {
    // A million selected rows: every membership test is a lookup, not a walk of the selection.
    Fixture f(1'000'000);
    f.a->SetAnchorSel(0);
    f.a->ShiftSelectTo(999'999);
    ASSERT_EQ(f.a->GetSelList().size(), 1'000'000u);
    long long hits = 0;
    for (int pass = 0; pass < 20; ++pass)
        for (int row = 0; row < 1'000'000; row += 7) hits += f.a->IsSelected(row);
    // 999,999 is 7 x 142,857, so with row 0 each pass tests 142,858 rows, all of them selected.
    EXPECT_EQ(hits, 20LL * ((999'999 / 7) + 1));
    f.a->ToggleSel(500'000);
    EXPECT_FALSE(f.a->IsSelected(500'000));
    // Taking a row out of the middle leaves the last entry in its place.
    EXPECT_EQ(f.a->GetSelList().back(), 999'999);
    // Indices beyond any list are kept as they are and select nothing else.
    f.a->SetSingleSel(2'000'000'000);
    EXPECT_TRUE(f.a->IsSelected(2'000'000'000));
    EXPECT_FALSE(f.a->IsSelected(0));
}

}  // namespace
