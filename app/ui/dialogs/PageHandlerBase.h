// The code behind one page or panel of a window: initialised with the page's root window, it receives
// the toolkit events and window messages its window does not consume.
#pragma once

#include "soui/SWindow.h"

class CPageHandlerBase {
public:
    virtual ~CPageHandlerBase() = default;
    virtual void Init(SOUI::SWindow* root) {
        m_pRoot = root;
        m_bAttached = true;
    }
    virtual void Uninit() {
        m_pRoot = nullptr;
        m_bAttached = false;
    }
    virtual void OnReserved() {}
    // True when the handler consumes the event.
    virtual bool OnEvent(SOUI::EventArgs* e) = 0;
    // True when the handler consumes the message; its answer goes to `result`.
    virtual bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                      win::LRESULT& result, win::DWORD mapId) = 0;

    SOUI::SWindow* GetRoot() const { return m_pRoot; }
    bool IsAttached() const { return m_bAttached; }
    // The first window of that name in the root's subtree, or null.
    SOUI::SWindow* FindChild(const SOUI::SStringW& name) const {
        return m_pRoot ? m_pRoot->FindChildByName(name) : nullptr;
    }

protected:
    SOUI::SWindow* m_pRoot = nullptr;
    bool m_bAttached = false;
};
