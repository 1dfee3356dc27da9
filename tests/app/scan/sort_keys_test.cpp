// The order of result rows: each column in both directions, folders against files, rows whose node
// is gone, names that differ only in case; and sorting while the model changes under the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/scan/list/FileListSortKey.h"
#include "support/ScanViewDouble.h"

namespace {

// Node 2 "b.txt" 300 bytes type 40 t=20; 3 "A.jpg" 100 bytes type 46 t=30; 4 folder "c" holding 5
// "B.TXT" 50 bytes type 40 t=10; 9 is not in the model.
class SortKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        view_.AddPart();
        view_.parts[0].nodes[2] = {1, L"b.txt", false, 300};
        view_.parts[0].nodes[3] = {1, L"A.jpg", false, 100};
        view_.parts[0].nodes[4] = {1, L"c", true};
        view_.parts[0].nodes[5] = {4, L"B.TXT", false, 50};
    }
    std::vector<uint32_t> Sorted(int column, int state) {
        std::vector<ScanNodeRef> rows{{0, 9}, {0, 5}, {0, 2}, {0, 4}, {0, 3}};
        SortFileListRows(&types_, nullptr, false, column, state, rows);
        std::vector<uint32_t> out;
        for (const ScanNodeRef& r : rows) out.push_back(r.node);
        return out;
    }
    // The fake's briefs with type ids and times added.
    class TypedView : public ScanViewDouble {
    public:
        explicit TypedView(const ScanViewDouble& base) : ScanViewDouble(base) {}
        bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
            if (!ScanViewDouble::GetNodeBrief(part, node, out)) return false;
            static const std::map<uint32_t, std::pair<uint32_t, uint32_t>> extra{
                {2, {40, 20}}, {3, {46, 30}}, {5, {40, 10}}};
            if (auto it = extra.find(node); it != extra.end())
                std::tie(out.typeId, out.modified) = it->second;
            return true;
        }
    };
    ScanViewDouble view_;
    TypedView types_{ScanViewDouble{}};
};

TEST_F(SortKeysTest, EveryColumnBothWaysWithMissingRowsLast) {
    types_ = TypedView(view_);
    struct Case {
        int column, state;
        std::vector<uint32_t> order;
    } cases[] = {
        // "b.txt" and "B.TXT" tie on the name: node 2 before 5 ascending, after it descending.
        {kColumnName, kSortAscending, {3, 2, 5, 4, 9}},
        {kColumnName, kSortDescending, {4, 5, 2, 3, 9}},
        // A folder counts larger than any file, by the bytes of its visible files.
        {kColumnSize, kSortAscending, {5, 3, 2, 4, 9}},
        {kColumnSize, kSortDescending, {4, 2, 3, 5, 9}},
        // Folders before every type; ties by node id.
        {kColumnType, kSortAscending, {4, 2, 5, 3, 9}},
        {kColumnType, kSortDescending, {3, 5, 2, 4, 9}},
        // A folder has time 0 here.
        {kColumnTime, kSortAscending, {4, 5, 2, 3, 9}},
        {kColumnTime, kSortDescending, {3, 2, 5, 4, 9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(c.column, c.state), c.order) << "column " << c.column << " state " << c.state;
}

TEST_F(SortKeysTest, KeysOrderTotallyWithIdentityTies) {
    FileListSortKey a, b;
    a.missing = b.missing = true;
    a.ref = {1, 2}, b.ref = {0, 7};
    for (int state : {kSortAscending, kSortDescending}) {
        EXPECT_FALSE(CompareFileListRows(a, b, state));  // missing: partition, then node
        EXPECT_TRUE(CompareFileListRows(b, a, state));
    }
    b.missing = false;
    EXPECT_TRUE(CompareFileListRows(b, a, kSortDescending));
    EXPECT_FALSE(CompareFileListRows(a, b, kSortAscending));
    EXPECT_FALSE(CompareFileListRows(b, b, kSortAscending));  // irreflexive
    EXPECT_TRUE(TakeNodeSortKey(nullptr, {0, 2}, kColumnName).missing);
}

// A model that answers differently at every read: sizes change and nodes vanish and come back, as
// they do while a scan runs. The sort must still finish with every row once, in the order of the keys
// it took.
class ChangingView : public ScanViewDouble {
public:
    bool GetNodeBrief(uint64_t, uint32_t node, NodeBrief& out) const override {
        if (next() % 7 == 0) return false;
        out = {};
        out.nodeId = node;
        out.isFolder = node % 3 == 0;
        out.size = next() % 1000;
        out.name = std::wstring(1, wchar_t(L'a' + next() % 26));
        return true;
    }
    bool GetNodeStatus(uint64_t, uint32_t node, NodeStatusBrief& out) const override {
        out = {};
        out.visibleBytes = next() % 1000;
        out.isFolder = node % 3 == 0;
        return true;
    }

private:
    uint32_t next() const { return rng_(); }
    mutable std::mt19937 rng_{42};
};

TEST(SortWhileModelChangesTest, EveryRowStaysOnce) {
    ChangingView view;
    std::vector<ScanNodeRef> rows;
    for (uint32_t i = 1; i <= 20000; ++i) rows.push_back({i % 3, i});
    std::sort(rows.begin(), rows.end());
    for (int column : {kColumnName, kColumnSize}) {
        std::vector<ScanNodeRef> sorted = rows;
        SortFileListRows(&view, nullptr, false, column, kSortDescending, sorted);
        std::vector<ScanNodeRef> again = sorted;
        std::sort(again.begin(), again.end());
        EXPECT_EQ(again, rows);
    }
}

}  // namespace
