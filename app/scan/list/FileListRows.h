#pragma once
// The rows of the file list kept in step with the live results. Each refresh gathers the keys of the
// shown source in the source's own order; comparing them with the keys of the previous refresh tells
// which rows went and which came. Rows that stay keep their place (the list may be sorted), removed ones
// are dropped, new ones are appended at the end in the source's order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/recovery/ScanNodeRef.h"
#include "app/ui/controls/SelectionList.h"

class FileListRows {
public:
    const std::vector<ScanNodeRef>& Rows() const { return m_rows; }
    std::vector<ScanNodeRef>& Rows() { return m_rows; }
    size_t Count() const { return m_rows.size(); }

    // The keys of the source for the update under way, in its order (cleared by Update).
    std::vector<ScanNodeKey>& Gathered() { return m_gathered; }
    // Applies the gathered keys: a key missing from them is removed, keys past the common order are
    // appended. A key inserted in the middle of the source's order removes the old keys after it and
    // appends them again, so the set of rows is always right.
    void Update();
    // The change of the last Update.
    const std::vector<ScanNodeRef>& Appended() const { return m_appended; }
    const std::vector<ScanNodeKey>& Removed() const { return m_removed; }
    // Rows before this index are the rows the last Update kept, in their old order.
    uint64_t KeptPrefix() const { return m_keptPrefix; }
    void Reset();

private:
    std::vector<ScanNodeRef> m_rows;
    std::vector<ScanNodeKey> m_previous, m_gathered, m_removed;
    std::vector<ScanNodeRef> m_appended;
    uint64_t m_keptPrefix = 0;
};

// Drops from rows every row whose key is in removed, keeping the order of the rest.
void RemoveRowsByKey(std::vector<ScanNodeRef>& rows, const std::vector<ScanNodeKey>& removed);

// A selection that follows its files when the rows move (a sort, new results): the selected rows' files
// taken before the move, then selected again at their new places, in the same order. Files no longer
// listed drop out. SelectFiles answers whether the first selected row (the one the details panel
// shows, by its index) is another than before.
std::vector<ScanNodeRef> SelectedFiles(const corvane::ui::SelectionList& selection,
                                       const std::vector<ScanNodeRef>& rows);
bool SelectFiles(corvane::ui::SelectionList& selection, const std::vector<ScanNodeRef>& files,
                 const std::vector<ScanNodeRef>& rows);
