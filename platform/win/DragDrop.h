// Drag and drop onto windows: a window registered with RegisterDragDrop hears of data dragged over it
// (Qt drag events of its Qt window) through its drop target. Points are in the window's client
// coordinates; the answers are DROPEFFECT_* values, DROPEFFECT_NONE refusing the data.
#pragma once

#include <memory>

#include "win/Types.h"

class QMimeData;

namespace win {

enum : DWORD { DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4 };
// Results of RegisterDragDrop and RevokeDragDrop (0 when done).
enum : long {
    DRAGDROP_E_NOTREGISTERED = 0x80040100L,
    DRAGDROP_E_INVALIDHWND = 0x80040102L,
    DRAGDROP_E_ALREADYREGISTERED = 0x80040101L
};

class IDropTarget {
public:
    virtual ~IDropTarget() = default;
    // `allowed` holds the effects the source offers; the answer is the one the target would take.
    virtual DWORD DragEnter(const QMimeData* data, DWORD keyState, POINT pt, DWORD allowed) = 0;
    virtual DWORD DragOver(DWORD keyState, POINT pt, DWORD allowed) = 0;
    virtual void DragLeave() = 0;
    virtual DWORD Drop(const QMimeData* data, DWORD keyState, POINT pt, DWORD allowed) = 0;
};
using IDropTargetPtr = std::shared_ptr<IDropTarget>;

// A window takes one drop target; a second registration is refused until the first is revoked. The
// registration ends with the window.
long RegisterDragDrop(HWND hwnd, IDropTargetPtr target);
long RevokeDragDrop(HWND hwnd);

}  // namespace win
