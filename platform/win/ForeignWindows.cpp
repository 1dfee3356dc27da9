// Other programs' windows over the program's, read and moved through the X connection Qt holds.
#include "win/ForeignWindows.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "win/Window.h"

namespace win {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const std::string& name) {
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return atom ? atom->atom : XCB_ATOM_NONE;
}

// The first 32-bit value of a window's property, 0 when it has none.
uint32_t Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

xcb_window_t Root(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    return screens.rem ? screens.data->root : XCB_WINDOW_NONE;
}

// A running window manager names a check window on the root window, which names itself (one that ended
// may leave the root's property behind).
bool WindowManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    const uint32_t manager = Property(c, root, check, XCB_ATOM_WINDOW);
    return manager != 0 && Property(c, manager, check, XCB_ATOM_WINDOW) == manager;
}

// Hands the keyboard to another program's window: a window manager is asked to, without one the input
// focus is set.
void GiveKeyboard(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, bool managed) {
    if (!managed) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        return;
    }
    QWindow* active = QGuiApplication::focusWindow();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;  // asked by an application
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = active ? static_cast<uint32_t>(active->winId()) : XCB_WINDOW_NONE;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

unsigned long NativeWindowId(HWND hwnd) {
    QWindow* window = QtWindowOf(hwnd);
    if (!window || !Connection()) return 0;
    return static_cast<unsigned long>(window->winId());
}

void ForeignDialogPlacer::Follow() {
    xcb_connection_t* c = Connection();
    if (!c) return;
    // The owner's X window; none for the desktop (the program asks at start-up, before its window is
    // there to own anything), where the other window is only given the keyboard.
    const unsigned long ownerId = NativeWindowId(owner_);
    const xcb_window_t root = Root(c);
    const bool managed = WindowManagerRuns(c, root);
    if (!window_) {
        // The top-level windows: a window manager lists those it manages (they sit in its frames);
        // without one they are the root's children.
        std::vector<xcb_window_t> candidates;
        if (managed) {
            Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, Atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
                nullptr));
            if (list && list->format == 32) {
                const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
                candidates.assign(w, w + xcb_get_property_value_length(list.get()) / 4);
            }
        } else if (Reply<xcb_query_tree_reply_t> tree{
                       xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)}) {
            const xcb_window_t* w = xcb_query_tree_children(tree.get());
            candidates.assign(w, w + xcb_query_tree_children_length(tree.get()));
        }
        const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
        for (xcb_window_t w : candidates) {
            if (Property(c, w, pidAtom, XCB_ATOM_CARDINAL) != static_cast<uint32_t>(pid_)) continue;
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) window_ = w;
        }
        if (!window_) return;
    }
    const auto w = static_cast<xcb_window_t>(window_);
    Reply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    RECT over{};
    if (!size || (ownerId && !GetWindowRect(owner_, &over))) {
        window_ = 0;  // gone
        return;
    }
    if (ownerId && Property(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW) != ownerId) {
        const auto owner = static_cast<uint32_t>(ownerId);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &owner);
    }
    // A window of the program that takes no input while it waits on the other one (its owners are
    // disabled) has no use for the keyboard: it belongs to the window waited on, as to a dialog of the
    // program's own. A window manager may have given that window none when it appeared, or a window of
    // the program shown after it may have taken it.
    const HWND focused = HwndOfQtWindow(QGuiApplication::focusWindow());
    if (focused && !IsWindowEnabled(focused)) GiveKeyboard(c, root, w, managed);
    if (ownerId && (size->width != width_ || size->height != height_)) {
        width_ = size->width;
        height_ = size->height;
        const int32_t at[] = {std::max(0, over.left + (over.Width() - width_) / 2),
                              std::max(0, over.top + (over.Height() - height_) / 2)};
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                             reinterpret_cast<const uint32_t*>(at));
    }
    xcb_flush(c);
}

}  // namespace win
