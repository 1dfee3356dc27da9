// The compositing manager query: the owner of the X selection that a compositing manager holds.
#include "win/Compositor.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace win {

namespace {

std::optional<bool> g_forced;

// The screen number of the display the program talks to: DISPLAY is [host]:display[.screen].
int ScreenNumber() {
    const char* display = std::getenv("DISPLAY");
    std::string d = display ? display : "";
    size_t colon = d.rfind(':');
    if (colon == std::string::npos) return 0;
    size_t dot = d.find('.', colon);
    return dot == std::string::npos ? 0 : std::atoi(d.c_str() + dot + 1);
}

bool X11SelectionOwned(xcb_connection_t* c) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(ScreenNumber());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return false;
    xcb_atom_t a = atom->atom;
    free(atom);
    if (a == XCB_ATOM_NONE) return false;  // never interned: no manager ever took it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
    bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

}  // namespace

bool IsCompositing() {
    if (g_forced) return *g_forced;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return true;
    if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* c = x11->connection()) return X11SelectionOwned(c);
    return true;
}

void SetCompositingForTest(std::optional<bool> compositing) {
    g_forced = compositing;
}

}  // namespace win
