/*
 * Carries the list's rows and its selection across a change of the listing. Update compares the
 * old and new key sequences in one forward pass and patches the rows through RemoveRowsByKey,
 * which touches no surviving row's order. SelectedFiles and SelectFiles work as a pair around a
 * move: the first must run while the row numbers still fit the rows.
 */
#include "app/scan/list/FileListRows.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>

void RemoveRowsByKey(std::vector<ScanNodeRef>& rows, const std::vector<ScanNodeKey>& removed) {
    if (removed.empty()) return;
    std::unordered_set<ScanNodeKey> gone;
    gone.reserve(removed.size() * 2 + 1);
    gone.insert(removed.begin(), removed.end());
    std::erase_if(rows, [&](const ScanNodeRef& row) { return gone.contains(row.Key()); });
}

void FileListRows::Update() {
    m_appended.clear();
    m_removed.clear();
    size_t i = 0, j = 0;
    // Example: previous 1, 2, 3 and gathered 1, 3, 4 match at 1, record 2 as removed, match at 3
    // and leave 4 to be appended.
    while (i < m_previous.size() && j < m_gathered.size()) {
        if (m_previous[i] == m_gathered[j]) {
            ++i, ++j;
            continue;
        }
        while (i < m_previous.size() && m_previous[i] != m_gathered[j]) m_removed.push_back(m_previous[i++]);
    }
    m_removed.insert(m_removed.end(), m_previous.begin() + static_cast<ptrdiff_t>(i), m_previous.end());
    for (; j < m_gathered.size(); ++j) m_appended.push_back(ScanNodeRef::FromKey(m_gathered[j]));
    // Removal has to come before the append: when 1, 2, 3 becomes 1, 9, 2, 3, the keys 2 and 3 are
    // in both change lists, and the other order would drop them from the rows.
    RemoveRowsByKey(m_rows, m_removed);
    m_keptPrefix = m_rows.size();
    m_rows.insert(m_rows.end(), m_appended.begin(), m_appended.end());
    m_previous.swap(m_gathered);
    m_gathered.clear();
}

void FileListRows::Reset() {
    m_rows.clear();
    m_previous.clear();
    m_gathered.clear();
    m_removed.clear();
    m_appended.clear();
    m_keptPrefix = 0;
}

std::vector<ScanNodeRef> SelectedFiles(const corvane::ui::SelectionList& selection,
                                       const std::vector<ScanNodeRef>& rows) {
    std::vector<ScanNodeRef> files;
    for (int row : selection)
        if (row >= 0 && static_cast<size_t>(row) < rows.size())
            files.push_back(rows[static_cast<size_t>(row)]);
    return files;
}

bool SelectFiles(corvane::ui::SelectionList& selection, const std::vector<ScanNodeRef>& files,
                 const std::vector<ScanNodeRef>& rows) {
    const int first = selection.empty() ? -1 : selection.front();
    selection.clear();
    if (files.empty()) return first != -1;
    // One pass over the rows, however many are selected.
    std::unordered_map<ScanNodeKey, int> places;
    places.reserve(files.size() * 2 + 1);
    for (const ScanNodeRef& file : files) places.emplace(file.Key(), -1);
    // The first row with a key wins; -1 marks a file not found yet.
    for (size_t i = 0; i < rows.size(); ++i)
        if (auto it = places.find(rows[i].Key()); it != places.end() && it->second < 0)
            it->second = static_cast<int>(i);
    for (const ScanNodeRef& file : files)
        if (const int row = places[file.Key()]; row >= 0) selection.push_back(row);
    // Row numbers are compared, not files: the same file moved from row 2 to row 5 counts as a
    // change.
    return (selection.empty() ? -1 : selection.front()) != first;
}
