#include "app/scan/list/FileListRows.h"

#include <algorithm>
#include <cstddef>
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
    while (i < m_previous.size() && j < m_gathered.size()) {
        if (m_previous[i] == m_gathered[j]) {
            ++i, ++j;
            continue;
        }
        while (i < m_previous.size() && m_previous[i] != m_gathered[j]) m_removed.push_back(m_previous[i++]);
    }
    m_removed.insert(m_removed.end(), m_previous.begin() + static_cast<ptrdiff_t>(i), m_previous.end());
    for (; j < m_gathered.size(); ++j) m_appended.push_back(ScanNodeRef::FromKey(m_gathered[j]));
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
