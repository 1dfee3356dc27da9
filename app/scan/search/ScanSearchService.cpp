/*
 * Runs a name search on a worker thread and hands its hits to the UI in snapshots. Start joins the
 * previous worker, empties the hits and launches Run, which walks the folders from an explicit
 * stack and gathers hits in a vector of its own. Publish copies that vector into the shared
 * results under the mutex and then calls the callback, after which CopyResults can fetch it. The
 * atomic cancel flag is how Stop ends a walk early.
 */
#include "app/scan/search/ScanSearchService.h"

#include <cwctype>
#include <string_view>
#include <unordered_set>

#include "belkor/ScanView.h"

namespace {

std::wstring TrimSpaces(const std::wstring& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Lowers one character to one character, so the length stays the same. A to Z take the short path
// whatever the C locale is: 'A' (0x41) becomes 0x61.
void LowerInto(const std::wstring& text, std::wstring& out) {
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        out[i] = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 0x20)
                                        : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
}

// Puts the partition above the 32-bit node id, so equal ids in two partitions stay apart:
// partition 1, folder 5 gives 0x100000005.
uint64_t FolderKey(uint64_t part, uint32_t folder) {
    return (part << 32) | folder;
}

}  // namespace

ScanSearchService::ScanSearchService() = default;

ScanSearchService::~ScanSearchService() {
    Stop();
}

void ScanSearchService::Start(const IScanView* view, const std::wstring& text, bool listAll,
                              UpdateCallback callback) {
    // Must come first: assigning to a std::thread that is still joinable terminates the process,
    // and the matcher below may only change while no worker reads it.
    Stop();
    std::wstring query = TrimSpaces(text);
    const uint64_t generation = ++m_nGeneration;
    {
        std::lock_guard lock(m_mutex);
        m_results.clear();
    }
    if (query.empty() && !listAll) {
        m_bRunning = false;
        if (callback) callback();
        return;
    }
    m_bCancel = false;
    m_bRunning = true;
    m_matcher = LocalizedNameMatcher(true);
    m_worker = std::thread(&ScanSearchService::Run, this, view, query, listAll, generation, callback);
    if (callback) callback();
}

void ScanSearchService::Stop() {
    m_bCancel = true;
    // The join can last as long as the view call or callback the worker is in, since the flag is
    // only checked between children.
    if (m_worker.joinable()) m_worker.join();
    m_bCancel = false;
    m_bRunning = false;
}

void ScanSearchService::Reset() {
    Stop();
    std::lock_guard lock(m_mutex);
    m_results.clear();
}

bool ScanSearchService::CopyResults(std::vector<ScanSearchHit>& out) const {
    std::lock_guard lock(m_mutex);
    // Rows and running flag are read under the lock Publish sets them under, so a worker's last
    // hits come with false.
    if (&out != &m_results) out = m_results;
    return m_bRunning.load();
}

bool ScanSearchService::ShouldPublish(size_t count, size_t lastCount, Clock::time_point lastTime,
                                      Clock::time_point now) {
    if (count == lastCount) return false;
    if (lastCount == 0 && count >= kFirstBatch) return true;
    // After a first batch at 64 hits the next needs 4160. If those come within 100 ms, it waits
    // for the first hit found once 250 ms have passed.
    if (count - lastCount < kLaterBatch) return false;
    return now - lastTime >= kBatchInterval;
}

void ScanSearchService::Publish(uint64_t generation, const std::vector<ScanSearchHit>& hits, bool running,
                                const UpdateCallback& callback) {
    if (generation != m_nGeneration.load()) return;
    {
        std::lock_guard lock(m_mutex);
        m_results = hits;
        m_bRunning = running;
    }
    if (callback) callback();
}

void ScanSearchService::Run(const IScanView* view, std::wstring query, bool listAll, uint64_t generation,
                            UpdateCallback callback) {
    std::vector<ScanSearchHit> hits;
    if (!view) {
        Publish(generation, hits, false, callback);
        return;
    }
    std::wstring lowered;
    LowerInto(query, lowered);
    const std::wstring_view needle(lowered);

    // Folders to walk, last in first out, and every folder ever pushed: a folder the model links below
    // one of its own descendants is walked once, not for ever.
    std::vector<std::pair<uint64_t, uint32_t>> stack;
    std::unordered_set<uint64_t> visited;
    const uint64_t parts = view->GetPartCount();
    for (uint64_t p = 0; p < parts && !m_bCancel; ++p) {
        PartBrief brief;
        if (view->GetPartBrief(p, brief) && brief.rootId != 0 &&
            visited.insert(FolderKey(p, brief.rootId)).second)
            stack.emplace_back(p, brief.rootId);
    }

    size_t lastCount = 0;
    Clock::time_point lastTime = Clock::now();
    uint32_t visitedChildren = 0;
    NodeBrief brief;
    std::wstring lowerName;
    while (!stack.empty() && !m_bCancel) {
        const auto [part, folder] = stack.back();
        stack.pop_back();
        const uint64_t n = view->GetChildCount(part, folder);
        for (uint64_t i = 0; i < n; ++i) {
            if (m_bCancel) break;
            const uint32_t child = view->GetChildAt(part, folder, i);
            if (child == 0) continue;
            if (++visitedChildren % 4096 == 0) std::this_thread::yield();
            // The same object serves each child, so values of the previous node must not linger.
            brief = NodeBrief{};
            if (!view->GetNodeBrief(part, child, brief)) continue;
            bool hit = listAll;
            if (!hit && !needle.empty() && !brief.name.empty()) {
                LowerInto(brief.name, lowerName);
                hit = std::wstring_view(lowerName).find(needle) != std::wstring_view::npos;
            }
            // Tried only when the plain substring test failed; it gets the name as stored but the
            // query in lower case.
            if (!hit) hit = m_matcher.Matches(brief.name, lowered);
            if (hit) {
                hits.push_back(
                    {part, brief.nodeId, brief.parentId, static_cast<uint8_t>(brief.isFolder != 0)});
                const Clock::time_point now = Clock::now();
                if (ShouldPublish(hits.size(), lastCount, lastTime, now)) {
                    lastCount = hits.size();
                    lastTime = now;
                    Publish(generation, hits, true, callback);
                }
            }
            // Folders are descended into whether or not they matched. The last one pushed is
            // walked next, so hits don't follow tree order.
            if (brief.isFolder && visited.insert(FolderKey(part, brief.nodeId)).second)
                stack.emplace_back(part, brief.nodeId);
        }
    }
    // A cancelled walk ends here too, so the callback may run while Stop blocks the UI thread in
    // join; a callback that waited for that thread would deadlock.
    Publish(generation, hits, false, callback);
}
