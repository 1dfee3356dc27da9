// The live result model while an engine thread fills and edits node tables: ticks, checks, filter
// changes and queries run on other threads at the same time. Afterwards the model, brought up to date,
// must show exactly what a model built from scratch over the final tables shows, and its check counts
// and totals must agree with its own check flags.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <shared_mutex>
#include <thread>

#include "api/ModelFixture.h"
#include "api/VirtualFileTree.h"

using namespace belkor;  // the engine's own units under test

namespace {

// The filters the tests switch between; folders always pass.
ScanPreview::NodeFunction FilterBySize(uint32_t modulus) {
    return [modulus](const RFileNode& n) { return n.IsFolder() || n.size % modulus != 0; };
}

// Keeps changes of the partition list apart from its reads; a pending change goes first.
class ListGuard {
public:
    void Change(const std::function<void()>& change) {
        m_changing = true;
        std::unique_lock lock(m_mutex);
        change();
        m_changing = false;
    }
    std::shared_lock<std::shared_mutex> Read() {
        while (m_changing) std::this_thread::yield();
        return std::shared_lock(m_mutex);
    }

private:
    std::atomic<bool> m_changing{false};
    std::shared_mutex m_mutex;
};

// Fills a partition as an engine thread would: nodes in id order, files naming folders that may
// arrive later, and in-place edits of published nodes (in-use flags, names, sizes, kinds, parents).
class EngineDouble {
public:
    EngineDouble(std::shared_ptr<TestPart> part, uint32_t count, uint32_t seed) : m_part(std::move(part)) {
        std::mt19937 rng(seed);
        m_kinds.assign(count, kNodeFile);
        m_kinds[2] = kNodeFolder;
        for (uint32_t id = 3; id < count; ++id)
            if (rng() % 5 == 0) {
                m_kinds[id] = kNodeFolder;
                m_folders.push_back(id);
            }
        m_folders.push_back(2);
    }

    void Run(std::mt19937& rng, ScanOutput& output, const std::shared_ptr<TestPart>& extra,
             ListGuard& listGuard) {
        const uint32_t count = static_cast<uint32_t>(m_kinds.size());
        for (uint32_t id = 2; id < count; ++id) {
            if (m_kinds[id] == kNodeFolder)
                m_part->Folder(id, id == 2 ? 2 : EarlierFolder(rng, id), L"d" + std::to_wstring(id));
            else
                m_part->File(id, AnyFolder(rng), rng() % 5000, 46 + rng() % 3);
            if (id % 4 == 0) Edit(rng, id);
            if (id == count / 3) listGuard.Change([&] { output.AddPartition(extra); });
            if (id == 2 * count / 3) listGuard.Change([&] { output.RemovePartition(extra.get()); });
            if (id % 500 == 0) std::this_thread::yield();
        }
    }

private:
    uint32_t EarlierFolder(std::mt19937& rng, uint32_t id) {
        for (;;) {
            const uint32_t f = m_folders[rng() % m_folders.size()];
            if (f < id) return f;  // folders only name earlier folders: no cycles
        }
    }
    uint32_t AnyFolder(std::mt19937& rng) { return m_folders[rng() % m_folders.size()]; }

    void Edit(std::mt19937& rng, uint32_t upTo) {
        const uint32_t id = 2 + rng() % (upTo - 1);
        RFileNode* node = m_part->nodes.At(id);
        if (!node || node->kind == kNodeEmpty || id == 2) return;
        switch (rng() % 6) {
            case 0:
                m_part->SetNodePresent(id, node->inUse == 0);
                break;
            case 1:
                node->name = L"renamed" + std::to_wstring(rng() % 100);
                break;
            case 2:
                if (!node->IsFolder()) node->size = rng() % 5000;
                break;
            case 3:  // deleted or not, a file stays a file and a folder a folder
                node->kind = node->IsFolder() ? (node->kind == kNodeFolder ? kNodeDeletedFolder : kNodeFolder)
                                              : (node->kind == kNodeFile ? kNodeDeletedFile : kNodeFile);
                break;
            case 4:
                if (!node->IsFolder()) node->parentId = AnyFolder(rng);
                break;
            default:
                m_part->treeBuilt = 1;
                break;
        }
    }

    std::shared_ptr<TestPart> m_part;
    std::vector<uint32_t> m_kinds;
    std::vector<uint32_t> m_folders;
};

// A folder's visible children read in one call come from one published state, while another thread
// switches the filter back and forth: either every file that one filter shows, or every file the other
// shows, never a count of one state with rows of the other.
TEST(ResultModelConcurrency, AFolderIsListedFromOneState) {
    ModelUnderTest m;
    auto part = MakePart();
    part->Folder(2, 2, L"root");
    constexpr uint32_t kLast = 400;
    std::vector<uint32_t> fewer, more;  // sizes that are multiples of 4, and the others
    for (uint32_t id = 3; id <= kLast; ++id) {
        part->File(id, 2, id, 46);
        (id % 4 == 0 ? fewer : more).push_back(id);
    }
    m.output->AddPartition(part);
    const auto multiplesOf4 = [](const RFileNode& n) { return n.IsFolder() || n.size % 4 == 0; };
    m.model.SetFilter(FilterBySize(4));
    m.model.Tick(0);

    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (int round = 0; !done; ++round) {
            if (round % 2)
                m.model.SetFilter(multiplesOf4);
            else
                m.model.SetFilter(FilterBySize(4));
            m.model.Tick(0);
        }
    });
    std::vector<uint32_t> listed;
    int mixed = 0;
    for (int read = 0; read < 2000; ++read) {
        m.model.CopyChildren(part, 2, listed);
        const std::vector<uint32_t> sorted = Sorted(listed);
        if (sorted != fewer && sorted != more) ++mixed;
        listed.clear();
    }
    done = true;
    flipper.join();
    EXPECT_EQ(mixed, 0);
}

TEST(ResultModelConcurrency, EngineEditsWhileTicksChecksAndQueriesRun) {
    constexpr uint32_t kNodes = 6000;
    ModelUnderTest m;
    auto part = MakePart();
    auto extra = MakePart();
    extra->Folder(2, 2, L"extra");
    for (uint32_t id = 3; id < 50; ++id) extra->File(id, 2, 10, 46);
    m.output->AddPartition(part);
    const uint32_t collector = m.model.AddCollector([](const RFileNode& n) { return n.size > 1000; });

    // The partition list is published through std::atomic<std::shared_ptr>, whose load in this
    // standard library releases its internal lock with a relaxed store that ThreadSanitizer reports
    // against a concurrent exchange. Changes of the list are therefore kept apart from its reads here;
    // the node tables change under the readers' feet without any such care.
    ListGuard listGuard;
    EngineDouble engine(part, kNodes, 7);
    std::atomic<bool> done{false};
    std::thread engineThread([&] {
        std::mt19937 rng(1);
        engine.Run(rng, *m.output, extra, listGuard);
        done = true;
    });
    std::thread ticker([&] {
        std::mt19937 rng(2);
        const uint32_t budgets[] = {0, 1, 100, 5000};
        while (!done) {
            const auto lock = listGuard.Read();
            m.model.Tick(budgets[rng() % 4]);
        }
    });
    std::thread checker([&] {
        std::mt19937 rng(3);
        while (!done) {
            const auto lock = listGuard.Read();
            const auto list = m.output->Partitions();
            ScanPreview::NodePairs pairs;
            for (int i = 0; i < 20; ++i)
                pairs.emplace_back(static_cast<uint32_t>(rng() % list->size()), rng() % kNodes);
            m.model.SetNodesChecked(*list, pairs, rng() % 3 != 0);
            if (rng() % 50 == 0) m.model.SetFilter(FilterBySize(2 + rng() % 3));
            if (rng() % 200 == 0) m.model.SweepTombstones();
        }
    });
    // Whatever the others do meanwhile, every answer names nodes and counts that the partitions can hold.
    std::atomic<int> impossible{0};
    std::thread reader([&] {
        std::mt19937 rng(4);
        while (!done) {
            const auto lock = listGuard.Read();
            const auto list = m.output->Partitions();
            const auto& p = (*list)[rng() % list->size()];
            const uint32_t id = rng() % kNodes;
            NodeStatusBrief s;
            if (m.model.GetNodeStatus(p, id, s) && s.visibleFiles > kNodes) ++impossible;
            const uint64_t n = m.model.CountChildren(p, id);
            if (n > kNodes) ++impossible;
            for (uint64_t i = 0; i < n && i < 50; ++i)
                if (m.model.ChildAt(p, id, i) >= kNodes) ++impossible;
            if (m.model.GetCollectedCount(collector, p) > kNodes || m.model.FoundFiles() > 2 * kNodes ||
                m.model.GetCheckedFileSize() < 0 || m.model.Tree()->ListCategories().size() > kNodes)
                ++impossible;
            m.model.GetLatestNodePath();
        }
    });
    engineThread.join();
    ticker.join();
    checker.join();
    reader.join();
    EXPECT_EQ(impossible, 0);

    // Bring the model up to date under one filter, then compare with a model built from scratch.
    m.model.SetFilter(FilterBySize(3));
    for (int round = 0; round < 2; ++round) {
        part->treeBuilt = 1;
        while (m.model.Tick(0)) {
        }
    }
    EXPECT_TRUE(m.model.IsFilterSettled());
    ScanPreview scratch(L"", m.output, 1);
    scratch.SetFilter(FilterBySize(3));
    const uint32_t scratchCollector = scratch.AddCollector([](const RFileNode& n) { return n.size > 1000; });
    scratch.Tick(0);
    auto statusOf = [&](const ScanPreview& model, uint32_t id) {
        NodeStatusBrief s;
        model.GetNodeStatus(part, id, s);
        return s;
    };
    auto list = [&](const ScanPreview& model, uint32_t id, int which) {
        std::vector<uint32_t> out;
        const uint64_t n = which == 0   ? model.CountSubFolders(part, id)
                           : which == 1 ? model.CountChildren(part, id)
                                        : model.CountAllChildren(part, id);
        for (uint64_t i = 0; i < n; ++i)
            out.push_back(which == 0   ? model.SubFolderAt(part, id, i)
                          : which == 1 ? model.ChildAt(part, id, i)
                                       : model.AllChildAt(part, id, i));
        return Sorted(out);
    };

    std::map<uint32_t, uint64_t> allChecked, visibleChecked;
    int64_t checkedBytes = 0;
    for (uint32_t id = 0; id < kNodes; ++id) {
        const RFileNode* node = part->nodes.Find(id);
        if (!node) continue;
        const NodeStatusBrief a = statusOf(m.model, id), b = statusOf(scratch, id);
        ASSERT_EQ(a.valid, b.valid) << id;
        EXPECT_EQ(a.isFolder, b.isFolder) << id;
        EXPECT_EQ(a.visible, b.visible) << id;
        EXPECT_EQ(a.parentId, b.parentId) << id;
        EXPECT_EQ(a.visibleFiles, b.visibleFiles) << id;
        EXPECT_EQ(a.visibleBytes, b.visibleBytes) << id;
        for (int which = 0; which < 3; ++which)
            EXPECT_EQ(list(m.model, id, which), list(scratch, id, which)) << id;
        if (!a.isFolder && a.checkState == 1) {
            checkedBytes += static_cast<int64_t>(node->size);
            for (uint32_t p = a.parentId, steps = 0; p != 0 && steps < kNodes; ++steps) {
                ++allChecked[p];
                if (a.visible) ++visibleChecked[p];
                p = statusOf(m.model, p).parentId;
            }
        }
    }
    for (uint32_t id = 0; id < kNodes; ++id) {
        if (!part->nodes.Find(id) || !statusOf(m.model, id).isFolder) continue;
        EXPECT_EQ(statusOf(m.model, id).allChecked, allChecked[id]) << id;
        EXPECT_EQ(statusOf(m.model, id).visibleChecked, visibleChecked[id]) << id;
    }
    EXPECT_EQ(m.model.GetCheckedFileSize(), checkedBytes);
    EXPECT_EQ(m.model.FoundFiles(), scratch.FoundFiles());
    EXPECT_EQ(m.model.GetCollectedCount(collector, part), scratch.GetCollectedCount(scratchCollector, part));
    for (FileTypeId type : {46u, 47u, 48u}) {
        EXPECT_EQ(m.model.Tree()->GetCategoryFileCount(type), scratch.Tree()->GetCategoryFileCount(type));
        EXPECT_EQ(m.model.Tree()->GetCategoryFileSize(type), scratch.Tree()->GetCategoryFileSize(type));
    }
}

}  // namespace
