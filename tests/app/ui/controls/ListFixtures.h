// A multi-column adapter of N rows ("row N" in column "c0") that counts the notifications it raises
// and records the rows it was asked to move.
#pragma once

#include <string>
#include <vector>

#include "app/ui/controls/SMcAdapterBaseEx.h"
#include "soui/controls/SItemPanel.h"

// A window that records the keys sent to it (an owner standing in for a dialog).
class KeyRecorder : public SOUI::SWindow {
public:
    std::vector<win::UINT> keys;

protected:
    void OnKeyDown(win::UINT key, win::UINT, win::UINT) override { keys.push_back(key); }
};

class RowsAdapter : public SOUI::SMcAdapterBaseEx {
public:
    explicit RowsAdapter(int count) : count_(count) {}
    int getCount() override { return count_; }
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        ++binds;
        if (SOUI::SWindow* t = item->FindChildByName(L"c0"))
            t->SetWindowText(L"row " + std::to_wstring(position));
        if (SOUI::SWindow* t = item->FindChildByName(L"c1"))
            t->SetWindowText(std::to_wstring(position * 4096LL) + L" bytes");
    }
    SOUI::SStringW GetColumnName(int col) const override { return L"c" + std::to_wstring(col); }
    bool MoveSelTo(int row, corvane::ui::SelectionList& sel) override {
        moves.push_back(row);
        (void)sel;
        return moveResult;
    }
    // Counts the invalidations an observer hears.
    struct Counter : SOUI::ILvDataSetObserver {
        void onChanged() override {}
        void onInvalidated() override { ++count; }
        void OnItemChanged(int) override {}
        int count = 0;
    };
    std::vector<int> Sel() const { return m_lstSel.rows(); }
    void SetCount(int n) {
        count_ = n;
        notifyDataSetChanged();
    }

    int binds = 0;
    bool moveResult = false;
    std::vector<int> moves;

private:
    int count_;
};
