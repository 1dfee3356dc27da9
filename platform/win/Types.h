// Windows-style window and message types, numbers and packing helpers used by the desktop program.
// The values are the standard Windows ones, so code written against them reads the same.
#pragma once

#include <cstdint>

namespace win {

// HWND__ has no body here, so code that tries to dereference a handle does not compile, and a
// window handle cannot be mixed up with another kind of pointer.
struct HWND__;
using HWND = HWND__*;  // an opaque handle: a key into the window registry, never dereferenced
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;

constexpr BOOL TRUE = 1;
// BOOL is an int, and GetMessageW also answers -1, which is neither constant. A loop written as
// while (GetMessageW(...)) would go on after that failure; test for a result above 0.
constexpr BOOL FALSE = 0;

struct POINT {
    int x = 0, y = 0;
    bool operator==(const POINT&) const = default;
};
struct SIZE {
    int cx = 0, cy = 0;
    bool operator==(const SIZE&) const = default;
};
// right and bottom lie just outside the rectangle, so neighbours can share an edge without sharing
// a pixel: {0, 0, 10, 10} contains (9, 9) but not (10, 10). Nothing puts the corners in order:
// with right below left, Width is negative, IsEmpty is true and Contains is false for every point.
struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const RECT&) const = default;
};

// For queued and input messages a filter may rewrite message, wParam and lParam before the window
// procedure gets them. The window has been looked up by then, so a changed hwnd does not redirect
// the message.
struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Packing of wParam/lParam.
constexpr WORD LOWORD(std::uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
// Each half keeps its low 16 bits, so coordinates must fit in -32768 to 32767. MAKELPARAM(-5, 10)
// packs 0xFFFB and 0x000A into 0x000AFFFB. The step through uint32 keeps a negative high half from
// spreading its sign into the upper bits of a 64-bit LPARAM.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
    return static_cast<WPARAM>(static_cast<std::uint32_t>(MAKELPARAM(lo, hi)));
}
// The cast to short brings the sign back: 0xFFFB reads as -5, where plain LOWORD would give 65531.
// Points left of or above the origin depend on this.
constexpr int GET_X_LPARAM(LPARAM l) {
    return static_cast<short>(LOWORD(static_cast<std::uintptr_t>(l)));
}
constexpr int GET_Y_LPARAM(LPARAM l) {
    return static_cast<short>(HIWORD(static_cast<std::uintptr_t>(l)));
}
// Signed as well: a high word of 0xFF88 is -120, one notch towards the user.
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w) {
    return static_cast<short>(HIWORD(w));
}
constexpr int GET_KEYSTATE_WPARAM(WPARAM w) {
    return LOWORD(w);
}

// Messages.
enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_GETTEXTLENGTH = 0x000E,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    // Belongs to no window: PostQuitMessage queues it with a null hwnd and the exit code in
    // wParam. PeekMessageW lets it through whatever message range the caller asks for.
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_SETCURSOR = 0x0020,
    WM_MOUSEACTIVATE = 0x0021,
    WM_GETMINMAXINFO = 0x0024,
    WM_WINDOWPOSCHANGED = 0x0047,
    WM_COPYDATA = 0x004A,
    WM_DISPLAYCHANGE = 0x007E,
    WM_NCCREATE = 0x0081,
    WM_NCDESTROY = 0x0082,
    WM_NCCALCSIZE = 0x0083,
    WM_NCPAINT = 0x0085,
    WM_NCMOUSEMOVE = 0x00A0,
    WM_NCLBUTTONDOWN = 0x00A1,
    WM_NCRBUTTONDOWN = 0x00A4,
    WM_KEYDOWN = 0x0100,
    // Shares its number with WM_KEYDOWN. The FIRST and LAST names are bounds for range tests, and
    // a switch cannot have a case for both names of one number.
    WM_KEYFIRST = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_KEYLAST = 0x0109,
    WM_IME_STARTCOMPOSITION = 0x010D,
    WM_IME_ENDCOMPOSITION = 0x010E,
    WM_IME_COMPOSITION = 0x010F,
    WM_IME_KEYLAST = 0x010F,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
    // wParam holds the timer's id. While a loop pulls messages, a tick is dropped if one for the
    // same window and id still waits, so ticks cannot be counted to measure time.
    WM_TIMER = 0x0113,
    WM_INITMENUPOPUP = 0x0117,
    WM_UPDATEUISTATE = 0x0128,
    WM_MOUSEFIRST = 0x0200,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
    WM_MOUSEWHEEL = 0x020A,
    WM_MOUSELAST = 0x020E,
    WM_CAPTURECHANGED = 0x0215,
    WM_IME_CHAR = 0x0286,
    WM_IME_REQUEST = 0x0288,
    WM_MOUSEHOVER = 0x02A1,
    WM_MOUSELEAVE = 0x02A3,
    WM_DPICHANGED = 0x02E0,
    WM_USER = 0x0400,
};

// SendMessageTimeoutW flags.
enum : UINT { SMTO_NORMAL = 0x0, SMTO_BLOCK = 0x1, SMTO_ABORTIFHUNG = 0x2 };
// PeekMessageW flags.
enum : UINT { PM_NOREMOVE = 0x0, PM_REMOVE = 0x1 };
// The logical DPI of scale 100.
constexpr UINT USER_DEFAULT_SCREEN_DPI = 96;

// WM_SIZE kinds, WM_ACTIVATE states, WM_SYSCOMMAND codes.
enum : UINT { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum : UINT { WA_INACTIVE = 0, WA_ACTIVE = 1 };
enum : UINT {
    SC_MOVE = 0xF010,
    SC_MINIMIZE = 0xF020,
    SC_MAXIMIZE = 0xF030,
    SC_CLOSE = 0xF060,
    SC_RESTORE = 0xF120,
    SC_DRAGMOVE = 0xF012,  // SC_MOVE | HTCAPTION: move the window with the mouse
};
enum : int { HTCLIENT = 1, HTCAPTION = 2 };
enum : int { MA_ACTIVATE = 1, MA_NOACTIVATE = 3 };
// WM_UPDATEUISTATE: the action in the low word of wParam, the cues in the high word.
enum : UINT { UIS_SET = 1, UIS_CLEAR = 2 };
// The bit hides the focus cue, so clearing it shows the cue: MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS)
// is 0x00010002.
enum : UINT { UISF_HIDEFOCUS = 0x1 };

// Mouse key state in wParam of mouse messages.
enum : UINT { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10 };
// One notch of a common wheel. Finer devices report smaller steps, so dividing each delta by 120
// loses them; add the deltas up first.
constexpr int WHEEL_DELTA = 120;

// Virtual keys.
enum : UINT {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_CONTROL = 17,
    VK_MENU = 18,
    VK_CAPITAL = 20,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_LWIN = 91,
    VK_RWIN = 92,
    VK_APPS = 93,
    VK_F1 = 112,
    // The function keys are consecutive: Fn is VK_F1 + n - 1, so F5 is 116 and F24 is 135.
    VK_F24 = 135,
    VK_NUMLOCK = 144,
    VK_SCROLL = 145,
};

// Window styles.
enum : DWORD {
    // Zero, so a test with & can never find it; a window is overlapped when neither WS_POPUP nor
    // WS_CHILD is set.
    WS_OVERLAPPED = 0x00000000,
    WS_POPUP = 0x80000000,
    WS_CHILD = 0x40000000,
    WS_MINIMIZE = 0x20000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_MAXIMIZE = 0x01000000,
    WS_MAXIMIZEBOX = 0x00010000,
    WS_MINIMIZEBOX = 0x00020000,
};
enum : DWORD {
    WS_EX_TOPMOST = 0x00000008,
    WS_EX_TOOLWINDOW = 0x00000080,
    WS_EX_APPWINDOW = 0x00040000,
    WS_EX_LAYERED = 0x00080000,
    WS_EX_NOACTIVATE = 0x08000000,
};
// The lowest int, which no real coordinate is expected to take.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ShowWindow commands.
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_MAXIMIZE = 3,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_SHOWNA = 8,
    SW_RESTORE = 9,
};

// SetWindowPos.
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
// These values name places or roles, not windows, and HWND_TOP equals the null handle. They are
// const and not constexpr because reinterpret_cast is not allowed in a constant expression.
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(-3);
enum : UINT {
    // The NO flags switch parts of the call off, so 0 asks for move, size, order and activation
    // together. A plain move is SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE, 0x0015.
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOREDRAW = 0x0008,
    SWP_NOACTIVATE = 0x0010,
    SWP_SHOWWINDOW = 0x0040,
    SWP_HIDEWINDOW = 0x0080,
    SWP_NOOWNERZORDER = 0x0200,
    SWP_NOSENDCHANGING = 0x0400,
};

// GetWindowLongPtr/SetWindowLongPtr slots.
enum : int {
    GWLP_WNDPROC = -4,
    GWLP_HWNDPARENT = -8,
    GWL_STYLE = -16,
    GWL_EXSTYLE = -20,
    GWLP_USERDATA = -21
};

// Dialog codes.
enum : int {
    // The codes start at 1, so none of them equals the -1 that RunModalLoop gives for a dialog
    // destroyed without an answer.
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    IDCLOSE = 8
};

struct MINMAXINFO {
    POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};

// WM_WINDOWPOSCHANGED: lParam points to the window's new place (screen coordinates) and the SWP_* flags
// of the change.
struct WINDOWPOS {
    HWND hwnd = nullptr, hwndInsertAfter = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    UINT flags = 0;
};

// Rich-edit selection messages: lParam points to a CHARRANGE; cpMax -1 means the end of the text.
enum : UINT { EM_EXGETSEL = WM_USER + 52, EM_EXSETSEL = WM_USER + 55 };
struct CHARRANGE {
    // Equal values are a caret without a selection; 0 and -1 select the whole text.
    long cpMin = 0, cpMax = 0;
};

// Only the struct's address travels in lParam, and lpData is a further borrowed pointer.
// PostMessageW returns before the message is handled, so data on the caller's stack has to go
// through SendMessageW, which waits.
struct COPYDATASTRUCT {
    std::uintptr_t dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
};

}  // namespace win
