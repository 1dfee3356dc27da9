/*
 * Flattens the grouped lists of shell_tables into two vectors, each built once on its first call
 * and shared by reference afterwards.
 */
#include "ResourceTables.h"

#include <algorithm>

#include "ResourceLists.h"

const std::vector<std::wstring>& ResourceNameTable() {
    static const std::vector<std::wstring> table = [] {
        std::vector<std::wstring> t;
        t.reserve(shell_tables::kResourceCount);
        for (const auto& g : shell_tables::kResourceGroups)
            for (int i = 0; i < g.count; ++i) t.push_back(std::wstring(g.type) + L":" + g.names[i]);
        return t;
    }();
    return table;
}

const std::vector<std::pair<SOUI::SStringW, int>>& NamedIdTable() {
    static const std::vector<std::pair<SOUI::SStringW, int>> table = [] {
        std::vector<std::pair<SOUI::SStringW, int>> t;
        // A run stores only its first id; the rest follow by position, so a run starting at 100
        // gives its third name 102.
        for (const auto& run : shell_tables::kIdRuns)
            for (int i = 0; i < run.count; ++i) t.emplace_back(run.names[i], run.firstId + i);
        std::sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return t;
    }();
    return table;
}
