// The drop-target dispatcher of a host window: registered as the host's drop target (RegisterDragDrop),
// it hands data dragged over the host to the drop target of the control under the pointer, or of its
// nearest parent that has one, telling the previous control's target when the pointer moves on.
#pragma once

#include <map>

#include "win/DragDrop.h"

namespace SOUI {

class SWindow;

class SDropTargetDispatcher : public win::IDropTarget {
public:
    explicit SDropTargetDispatcher(SWindow* root) : root_(root) {}
    bool Register(SWindow* w, win::IDropTargetPtr target);  // false when `w` already has one
    bool Revoke(SWindow* w);
    // Forgets `w` and every control below it (they are leaving the tree).
    void ForgetTree(SWindow* w);
    size_t GetCount() const { return targets_.size(); }
    // The host is gone: nothing is dispatched any more.
    void Detach() {
        LeaveCurrent();
        targets_.clear();
        root_ = nullptr;
    }

    win::DWORD DragEnter(const QMimeData* data, win::DWORD keyState, win::POINT pt,
                         win::DWORD allowed) override;
    win::DWORD DragOver(win::DWORD keyState, win::POINT pt, win::DWORD allowed) override;
    void DragLeave() override;
    win::DWORD Drop(const QMimeData* data, win::DWORD keyState, win::POINT pt, win::DWORD allowed) override;

private:
    SWindow* TargetAt(win::POINT pt, win::IDropTargetPtr* target) const;
    void LeaveCurrent();

    SWindow* root_;
    std::map<SWindow*, win::IDropTargetPtr> targets_;
    SWindow* current_ = nullptr;  // the control whose target the drag is over
    win::IDropTargetPtr currentTarget_;
    const QMimeData* data_ = nullptr;  // the data of the drag in progress
};

}  // namespace SOUI
