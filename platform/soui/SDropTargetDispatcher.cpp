/*
 * Routes one native drag to the targets of many controls. `targets_` maps a control to its target,
 * and TargetAt walks up from the control under the pointer until it finds one. `current_` and
 * `currentTarget_` remember who was last told of the drag, so a change between two calls becomes a
 * leave for the old target and an enter for the new one.
 */
#include "soui/SDropTargetDispatcher.h"

#include "soui/SWindow.h"

namespace SOUI {

using win::DROPEFFECT_NONE;
using win::DWORD;

bool SDropTargetDispatcher::Register(SWindow* w, win::IDropTargetPtr target) {
    if (!w || !target) return false;
    // emplace keeps an existing entry, so a second target for the same control is refused and the
    // first stays in place.
    return targets_.emplace(w, std::move(target)).second;
}

bool SDropTargetDispatcher::Revoke(SWindow* w) {
    if (w == current_) LeaveCurrent();
    return targets_.erase(w) != 0;
}

void SDropTargetDispatcher::ForgetTree(SWindow* w) {
    auto inside = [w](SWindow* x) {
        for (; x; x = x->GetParent())
            if (x == w) return true;
        return false;
    };
    if (inside(current_)) {
        // The control is going away: its target hears the drag leave, the drop goes elsewhere.
        LeaveCurrent();
    }
    for (auto it = targets_.begin(); it != targets_.end();)
        it = inside(it->first) ? targets_.erase(it) : ++it;
}

SWindow* SDropTargetDispatcher::TargetAt(win::POINT pt, win::IDropTargetPtr* target) const {
    target->reset();
    if (!root_) return nullptr;
    for (SWindow* w = root_->SwndFromPoint(CPoint(pt.x, pt.y), true); w; w = w->GetParent()) {
        if (w->IsDisabled()) return nullptr;  // a disabled control takes no drops, nor do its parents for it
        auto it = targets_.find(w);
        if (it != targets_.end()) {
            *target = it->second;
            return w;
        }
    }
    return nullptr;
}

void SDropTargetDispatcher::LeaveCurrent() {
    // The members are emptied before the target is called, so a call back into the dispatcher from
    // DragLeave finds no current target.
    win::IDropTargetPtr t = std::move(currentTarget_);
    current_ = nullptr;
    currentTarget_.reset();
    if (t) t->DragLeave();
}

DWORD SDropTargetDispatcher::DragEnter(const QMimeData* data, DWORD keyState, win::POINT pt, DWORD allowed) {
    data_ = data;
    LeaveCurrent();
    win::IDropTargetPtr t;
    current_ = TargetAt(pt, &t);
    currentTarget_ = t;
    return t ? t->DragEnter(data_, keyState, pt, allowed) : DWORD(DROPEFFECT_NONE);
}

DWORD SDropTargetDispatcher::DragOver(DWORD keyState, win::POINT pt, DWORD allowed) {
    win::IDropTargetPtr t;
    SWindow* w = TargetAt(pt, &t);
    // With no target under the pointer both values are null, which matches the state after a
    // leave, so moving on over empty space calls nobody.
    if (w != current_ || t != currentTarget_) {
        LeaveCurrent();
        current_ = w;
        currentTarget_ = t;
        return t ? t->DragEnter(data_, keyState, pt, allowed) : DWORD(DROPEFFECT_NONE);
    }
    return t ? t->DragOver(keyState, pt, allowed) : DWORD(DROPEFFECT_NONE);
}

void SDropTargetDispatcher::DragLeave() {
    LeaveCurrent();
    data_ = nullptr;
}

DWORD SDropTargetDispatcher::Drop(const QMimeData* data, DWORD keyState, win::POINT pt, DWORD allowed) {
    win::IDropTargetPtr t;
    SWindow* w = TargetAt(pt, &t);
    // Worked out before the state is cleared: a target the drag has not entered yet needs its own
    // DragEnter before the drop.
    bool entered = w == current_ && t == currentTarget_;
    if (!entered) LeaveCurrent();
    current_ = nullptr;
    currentTarget_.reset();
    data_ = nullptr;
    if (!t) return DROPEFFECT_NONE;
    // A target always hears of the drag before the drop.
    if (!entered && t->DragEnter(data, keyState, pt, allowed) == DROPEFFECT_NONE) {
        t->DragLeave();
        return DROPEFFECT_NONE;
    }
    return t->Drop(data, keyState, pt, allowed);
}

}  // namespace SOUI
