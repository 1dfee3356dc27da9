/*
 * Keeps one date and time in time_ and edits it through whichever field sel_ names. Mouse and
 * keyboard handlers choose the field; digits go through TypeDigit, while arrow keys and the wheel
 * go through StepField, and FitDay then pulls the day back into the month. Painting and hit
 * testing share the same text metrics, so what is drawn is what a click selects. The calendar is
 * created once, lent to a pop-up window in OnCreateDropDown and taken back in OnDestroyDropDown;
 * its events write the picked date into time_.
 */
#include "app/ui/controls/MySDateTimePicker.h"

#include <QTimer>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "app/ui/controls/CivilDate.h"
#include "app/ui/controls/MySCalendarEx.h"
#include "soui/SApplication.h"
#include "win/Monitor.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;
using namespace corvane::ui;

namespace {

// Formats one number for a field. swprintf returns a negative count when the text does not fit the
// 16 characters, and that becomes an empty string.
SStringW Printf(const wchar_t* format, int value) {
    wchar_t buf[16];
    int n = std::swprintf(buf, 16, format, value);
    return n < 0 ? SStringW() : SStringW(buf, n);
}

}  // namespace

MySDateTimePicker::MySDateTimePicker() {
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"margin", L"1", true);
    SetAttribute(L"align", L"left", true);
    SetAttribute(L"valign", L"middle", true);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, hence the two corrections.
    SetTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The pop-up has to end and its window object go before the calendar is looked at, because closing
// is what hands the calendar back. It is deleted here only when it has no parent; inside a window
// tree it is left to that tree.
MySDateTimePicker::~MySDateTimePicker() {
    CloseDropDown();
    dropDownHolder_.reset();
    if (calendar_ && !calendar_->GetParent()) delete calendar_;
    calendar_ = nullptr;
}

// Names are compared in lower case, and those not handled here go to the base class. During
// loading no repaint is asked for. The drop width is kept in dp, between 1 and 4096, and turned
// into pixels only when the pop-up opens.
int MySDateTimePicker::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"btnskin")
        btnSkin_ = value;
    else if (n == L"timeenable")
        timeEnable_ = ParseBool(value);
    else if (n == L"dropwidth")
        dropWidth_ = std::clamp(ParseInt(value, 220), 1, 4096);
    else
        return SWindow::SetAttribute(name, value, loading);
    if (!loading) Invalidate();
    return S_OK;
}

bool MySDateTimePicker::CreateChildren(const pugi::xml_node& node) {
    // A pugi node is only a handle into its document, so the style is copied into a document the
    // picker owns; it is read again each time the pop-up opens.
    if (pugi::xml_node style = node.child("dropdownStyle"))
        dropDownStyle_ = dropDownStyleDoc_.append_copy(style);
    SWindow* w = SApplication::getSingleton().CreateWindowByName(L"Mycalendarex");
    if (!w) return false;
    // The window is made by its registered name, so its real type has to be checked. An object of
    // another class is deleted and creation fails.
    calendar_ = dynamic_cast<MySCalendarEx*>(w);
    if (!calendar_) {
        delete w;
        return false;
    }
    // The calendar gets the picker's container but is not inserted as a child: it stays
    // parentless, and so owned by the picker, until a pop-up opens.
    calendar_->SetContainer(GetContainer());
    if (pugi::xml_node cal = node.child("calstyle")) calendar_->InitFromXml(cal);
    calendar_->SetAttribute(L"pos", L"0,0,-0,-0", true);
    calendar_->SetOwner(this);
    calendar_->SetVisible(false, false);
    calendar_->SSendMessage(UM_SETSCALE, GetScale());
    calendar_->SubscribeEvent(EVT_CALENDAREX_CHANGED,
                              Subscriber(&MySDateTimePicker::OnCalendarChanged, this));
    calendar_->SubscribeEvent(EVT_CMD, Subscriber(&MySDateTimePicker::OnCalendarCommand, this));
    return true;
}

// ---- the value ----

void MySDateTimePicker::SetTime(const SYSTEMTIME& t) {
    // Day of week and milliseconds are not taken over; those two members of time_ keep their
    // initial 0.
    SetTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

void MySDateTimePicker::SetTime(int year, int month, int day, int hour, int minute, int second) {
    time_.wYear = static_cast<uint16_t>(std::clamp(year, kMinYear, kMaxYear));
    time_.wMonth = static_cast<uint16_t>(std::clamp(month, 1, 12));
    // Only the lower bound is applied here, since the upper one depends on the year and month.
    // FitDay supplies it afterwards: 31 February 2023 is stored as the 28th.
    time_.wDay = static_cast<uint16_t>(std::max(day, 1));
    time_.wHour = static_cast<uint16_t>(std::clamp(hour, 0, 23));
    time_.wMinute = static_cast<uint16_t>(std::clamp(minute, 0, 59));
    time_.wSecond = static_cast<uint16_t>(std::clamp(second, 0, 59));
    FitDay();
    Invalidate();
}

void MySDateTimePicker::FitDay() {
    int last = DaysInMonth(time_.wYear, time_.wMonth);
    if (time_.wDay > last) time_.wDay = static_cast<uint16_t>(last);
}

SStringW MySDateTimePicker::GetWindowText(bool) const {
    if (basePaint_) return SStringW();  // the fields are drawn one by one, not as the window's text
    wchar_t buf[64];
    int n = timeEnable_ ? std::swprintf(buf, 64, L"%04d-%02d-%02d %02d:%02d:%02d", time_.wYear, time_.wMonth,
                                        time_.wDay, time_.wHour, time_.wMinute, time_.wSecond)
                        : std::swprintf(buf, 64, L"%04d-%02d-%02d", time_.wYear, time_.wMonth, time_.wDay);
    return n < 0 ? SStringW() : SStringW(buf, n);
}

// The event carries its own copy of the time, so later edits do not alter what a listener
// received.
void MySDateTimePicker::FireChanged() {
    EventDateTimeChanged e(this, time_);
    FireEvent(e);
}

// ---- geometry ----

const MySDateTimePicker::Metrics& MySDateTimePicker::GetMetrics() const {
    // Measured once on a 1 by 1 target and cached until OnScaleChanged clears the flag. The width
    // of "5" stands for every digit, so field positions follow from counting characters.
    if (!metricsValid_) {
        IRenderTarget rt(1, 1);
        rt.SelectFont(GetFont());
        CSize five = rt.MeasureText(L"5");
        metrics_ = Metrics{five.cx, five.cy, rt.MeasureText(L"-").cx};
        metricsValid_ = true;
    }
    return metrics_;
}

CRect MySDateTimePicker::GetDropButtonRect() const {
    CRect c = GetClientRect();
    // The button is as wide as the control is high, at the right edge. In a control narrower than
    // its height it shrinks to the client width.
    return CRect(std::max(c.left, c.right - c.Height()), c.top, c.right, c.bottom);
}

CRect MySDateTimePicker::GetFieldsRect() const {
    CRect r = GetClientRect();
    r.DeflateRect(GetPadding());
    // The fields end where the button begins; the outer max keeps the width from going negative in
    // a narrow control.
    r.right = std::max(r.left, std::min(r.right, GetDropButtonRect().left));
    const Metrics& m = GetMetrics();
    // Centred, then one pixel lower: in a 30 pixel row with text 16 high, top is 8 below the row's
    // top.
    int top = r.top + (r.Height() - m.height) / 2 + 1;
    return CRect(r.left, top, r.right, top + m.height);
}

CRect MySDateTimePicker::GetFieldRect(int field) const {
    const Metrics& m = GetMetrics();
    const int c = m.digit, e = m.dash;
    // yyyy-mm-dd, then a gap and hh:mm:ss: each field after the year starts two digits and one separator
    // further on.
    if (field < kYear || field > kSecond) return CRect();
    // Before field n (month or later) stand 2n digits and n - 1 separators. With digits 8 wide and
    // dashes 5, the month starts at 4 * 8 + 5 = 37 and the day at 6 * 8 + 2 * 5 = 58.
    const int left = field == kYear ? 0 : (2 * field) * c + (field - 1) * e;
    const int width = (field == kYear ? 4 : 2) * c;
    CRect row = GetFieldsRect();
    return CRect(row.left + left, row.top, row.left + left + width, row.bottom);
}

// Each limit is the left edge of the next field in GetFieldRect, so a separator belongs to the
// field before it. An x left of the text gives the year, one beyond the end gives the last shown
// field. A change to the layout there must be made here too.
int MySDateTimePicker::HitField(int x) const {
    const Metrics& m = GetMetrics();
    const int c = m.digit, e = m.dash;
    if (x < 4 * c + e) return kYear;
    if (x < 6 * c + 2 * e) return kMonth;
    if (!timeEnable_ || x < 8 * c + 3 * e) return kDay;
    if (x < 10 * c + 4 * e) return kHour;
    if (x < 12 * c + 5 * e) return kMinute;
    return kSecond;
}

SStringW MySDateTimePicker::FormatField(int field) const {
    // typedDigits_ rather than typed_ tells whether typing is under way, because a typed 0 leaves
    // typed_ at 0.
    const bool selected = field == sel_, typing = selected && typedDigits_ > 0;
    switch (field) {
        case kYear:
            if (!typing) return Printf(L"%04d", time_.wYear);
            // The year shows the typed number itself, without padding, because a typed 0 is never
            // stored in time_. After "2" and "0" it reads "20", not "0020".
            return Printf(typed_ <= 9     ? L"%d"
                          : typed_ <= 99  ? L"%02d"
                          : typed_ <= 999 ? L"%03d"
                                          : L"%04d",
                          typed_);
        case kMonth:
            return Printf(typing ? L"%d" : L"%02d", time_.wMonth);
        case kDay:
            return Printf(typing ? L"%d" : L"%02d", time_.wDay);
        case kHour:
            return Printf(typing ? L"%d" : L"%02d", time_.wHour);
        case kMinute:
            return Printf(typing ? L"%d" : L"%02d", time_.wMinute);
        case kSecond:
            return Printf(typing ? L"%d" : L"%02d", time_.wSecond);
        default:
            return SStringW();
    }
}

// Returns true when the pop-up goes below the picker, false when above. The picker's rectangle is
// first moved from host client coordinates to screen coordinates, as the monitor's bounds are in
// the latter.
bool MySDateTimePicker::CalcPopupRect(int width, CRect& rect) const {
    CRect me = GetWindowRect();
    HWND host = GetContainer() ? GetContainer()->GetHostHwnd() : nullptr;
    POINT tl{me.left, me.top};
    if (host) ClientToScreen(host, &tl);
    me.OffsetRect(tl.x - me.left, tl.y - me.top);
    MONITORINFO mi;
    const RECT monitor = GetMonitorInfoW(MonitorFromPoint(tl, MONITOR_DEFAULTTOPRIMARY), &mi)
                             ? mi.rcMonitor
                             : RECT{0, 0, 1 << 15, 1 << 15};
    // The height is four fifths of the width, so 220 gives 176. On a monitor ending at 1080, a
    // picker whose bottom is at 950 would need 1126, and the pop-up goes above.
    const int height = width * 4 / 5;
    const bool above = monitor.bottom < me.bottom + height;
    int top = above ? me.top - height : me.bottom;
    rect = CRect(me.left, top, me.left + width, top + height);
    // The style's offsets are in dp and are applied after the side is chosen, so they do not
    // influence that choice.
    if (dropDownStyle_) {
        const int s = GetScale();
        int dx = ParseInt(Utf8ToW(dropDownStyle_.attribute("offset-x").value()));
        int dy = ParseInt(Utf8ToW(dropDownStyle_.attribute("offset-y").value()));
        rect.OffsetRect(SLayoutSize(static_cast<float>(dx), SLayoutSize::dp).ToPixel(s),
                        SLayoutSize(static_cast<float>(dy), SLayoutSize::dp).ToPixel(s));
    }
    return !above;
}

// ---- painting ----

void MySDateTimePicker::OnPaint(IRenderTarget* rt) {
    // While the flag is set GetWindowText returns an empty string, which keeps the base class from
    // drawing the whole text under the fields.
    basePaint_ = true;
    SWindow::OnPaint(rt);
    basePaint_ = false;
    IFontPtr oldFont = rt->SelectFont(GetFont());
    COLORREF text = GetTextColor();
    COLORREF oldColor = rt->SetTextColor(text);
    const int last = timeEnable_ ? kSecond : kDay;
    for (int f = kYear; f <= last; ++f) {
        CRect r = GetFieldRect(f);
        if (f == sel_) {
            rt->FillSolidRect(r, selBkgnd_);
            rt->SetTextColor(selText_);
        }
        rt->DrawText(FormatField(f), &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        // Back to the normal colour before the separator, or it and the following fields would
        // take the selected one.
        rt->SetTextColor(text);
        // The separator after the field.
        if (f < last) {
            const Metrics& m = GetMetrics();
            CRect sep(r.right, r.top, r.right + m.dash, r.bottom);
            if (f == kDay) continue;  // a gap between the date and the time
            rt->DrawText(f < kDay ? L"-" : L":", &sep, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        }
    }
    rt->SetTextColor(oldColor);
    rt->SelectFont(oldFont);
    auto& app = SApplication::getSingleton();
    CRect square = GetDropButtonRect();
    if (btnState_ == 1)
        if (ISkinObjPtr frame = app.GetBuiltinSkin(6, GetScale())) {
            CRect f = square;
            f.InflateRect(1, 1, 1, 1);
            frame->DrawByState(rt, f, 1);
        }
    ISkinObjPtr btn =
        btnSkin_.empty() ? app.GetBuiltinSkin(7, GetScale()) : app.GetSkin(btnSkin_, GetScale());
    if (btn) {
        CSize s = btn->GetSkinSize();
        // A skin that reports no size is stretched over the whole button square.
        if (s.cx <= 0 || s.cy <= 0) s = square.Size();
        // The vertical margin is used on the right as well: a 16 pixel skin in a 30 pixel square
        // sits 7 pixels from the top and from the right edge.
        int inset = std::max(0, (square.Height() - s.cy) / 2);
        CRect b(square.right - inset - s.cx, square.top + inset, square.right - inset,
                square.top + inset + s.cy);
        // An open pop-up takes precedence over hovering.
        btn->DrawByState(rt, b, IsDropped() ? 2 : btnState_ == 1 ? 1 : 0);
    }
}

// ---- the pop-up ----

void MySDateTimePicker::DropDown() {
    if (dropDown_ || !calendar_) return;
    dropDownHolder_.reset();  // the window of the last pop-up is gone already
    CRect rc;
    CalcPopupRect(SLayoutSize(static_cast<float>(dropWidth_), SLayoutSize::dp).ToPixel(GetScale()), rc);
    dropDown_ = new SDropDownWnd(this);
    dropDownHolder_.reset(dropDown_);
    // On failure both pointers are cleared, so IsDropped is false again and a later press can try
    // anew.
    if (!dropDown_->Create(rc, dropDownStyle_)) {
        dropDown_ = nullptr;
        dropDownHolder_.reset();
    }
}

// Ends the pop-up as dismissed, not confirmed. dropDown_ is cleared in OnDestroyDropDown, not
// here.
void MySDateTimePicker::CloseDropDown() {
    if (dropDown_) dropDown_->EndDropDown(IDCANCEL);
}

void MySDateTimePicker::OnCreateDropDown(SDropDownWnd* dropDown) {
    // The date is set while the calendar is still hidden, so it appears on the picker's current
    // month.
    calendar_->SetDate(time_.wYear, time_.wMonth, time_.wDay, -1, false);
    calendar_->SetContainer(nullptr);  // its container is the pop-up's while it is there
    dropDown->GetRoot()->InsertChild(calendar_);
    // Sent at each opening, because OnScaleChanged skips a calendar that has a parent.
    calendar_->SSendMessage(UM_SETSCALE, GetScale());
    dropDown->GetRoot()->UpdateLayout();
    calendar_->SetVisible(true, false);
    calendar_->SetFocus();
    btnState_ = 2;
    Invalidate();
}

void MySDateTimePicker::OnDestroyDropDown(SDropDownWnd* dropDown) {
    // The calendar must leave the pop-up's tree before that tree is destroyed, since the picker
    // reuses it next time. The parent test skips a pop-up that never received it.
    if (calendar_ && calendar_->GetParent() == dropDown->GetRoot()) {
        dropDown->GetRoot()->RemoveChild(calendar_);
        calendar_->SetVisible(false, false);
        calendar_->SetContainer(GetContainer());
    }
    btnState_ = 0;
    dropDown_ = nullptr;  // the object lives on in the holder until the next pop-up
    if (dropDown->GetExitCode() != IDOK) {
        // A press on the picker that dismissed the pop-up reaches the picker next: it must not reopen it.
        closingPress_ = true;
        // The zero delay runs the callback on a later turn of the event loop, so the flag covers
        // only a press handled before then. With guard_ as context, Qt drops the callback if the
        // picker is destroyed first.
        QTimer::singleShot(0, &guard_, [this] { closingPress_ = false; });
    }
    Invalidate();
}

// Takes over the date and leaves the time of day alone. The calendar's own event stops here and
// listeners get the picker's event instead, even when the same date is picked again.
bool MySDateTimePicker::OnCalendarChanged(EventArgs* e) {
    auto* ev = static_cast<EventCalendarExChanged*>(e);
    e->bubbleUp = false;
    time_.wYear = ev->iNewYear;
    time_.wMonth = ev->iNewMonth;
    time_.wDay = ev->iNewDay;
    FitDay();
    FireChanged();
    Invalidate();
    return true;
}

bool MySDateTimePicker::OnCalendarCommand(EventArgs* e) {
    e->bubbleUp = false;
    // IDOK keeps OnDestroyDropDown from setting closingPress_, so the next press on the picker
    // works at once.
    if (dropDown_) dropDown_->EndDropDown(IDOK);
    SetCheck(false);
    return true;
}

// ---- input ----

void MySDateTimePicker::OnLButtonDown(UINT flags, CPoint pt) {
    SWindow::OnLButtonDown(flags, pt);
    if (IsDropped() || closingPress_) return;
    // A press ends the number being typed: the next digit starts a new one, even in the same
    // field.
    typed_ = 0;
    typedDigits_ = 0;
    if (GetDropButtonRect().PtInRect(pt)) {
        SetCheck(true);
        sel_ = kNone;
        Invalidate();
        DropDown();
        return;
    }
    // HitField counts from the left edge of the text, so the client coordinate is shifted first.
    int field = HitField(pt.x - GetFieldsRect().left);
    if (field != sel_) sel_ = field;
    SetCheck(true);
    Invalidate();
}

void MySDateTimePicker::OnMouseMove(UINT, CPoint pt) {
    // While the pop-up is open the button keeps the state set in OnCreateDropDown, whatever the
    // mouse does.
    if (IsDropped()) return;
    bool inside = GetDropButtonRect().PtInRect(pt);
    if (inside && btnState_ != 1) {
        btnState_ = 1;
        Invalidate();
    } else if (!inside && btnState_ == 1) {
        btnState_ = 0;
        Invalidate();
    }
}

void MySDateTimePicker::OnMouseLeave() {
    if (IsDropped()) return;
    SWindow::OnMouseLeave();
    if (btnState_ == 1) {
        btnState_ = 0;
        Invalidate();
    }
}

void MySDateTimePicker::OnKeyDown(UINT key, UINT, UINT) {
    const int lastField = timeEnable_ ? kSecond : kDay;  // hidden time fields cannot be selected
    switch (key) {
        case VK_LEFT:
        case VK_RIGHT:
            if (key == VK_LEFT && sel_ != kYear) --sel_;
            // With nothing selected Right goes to the year, as kNone is one below it; it stops at
            // the last shown field.
            if (key == VK_RIGHT && sel_ < lastField) ++sel_;
            typed_ = 0;
            typedDigits_ = 0;
            SetCheck(sel_ != kNone);
            Invalidate();
            break;
        case VK_UP:
        case VK_DOWN:
            StepField(key == VK_UP);
            break;
        default:
            break;  // handled and ignored
    }
}

// The year stops at its limits, while the other fields wrap without carrying: December up becomes
// January of the same year, and minute 59 up becomes 0 with the hour unchanged.
void MySDateTimePicker::StepField(bool up) {
    // Kept for the comparison at the end: a step that changes nothing, such as up from the year
    // 9999 or with no field selected, fires no event. Comparing bytes works because the struct
    // holds only uint16_t members.
    const SYSTEMTIME before = time_;
    const int d = up ? 1 : -1;
    auto wrap = [d](int value, int lo, int hi) {
        value += d;
        return value > hi ? lo : value < lo ? hi : value;
    };
    switch (sel_) {
        case kYear:
            time_.wYear = static_cast<uint16_t>(std::clamp(time_.wYear + d, kMinYear, kMaxYear));
            break;
        case kMonth:
            time_.wMonth = static_cast<uint16_t>(wrap(time_.wMonth, 1, 12));
            break;
        case kDay:
            time_.wDay = static_cast<uint16_t>(wrap(time_.wDay, 1, DaysInMonth(time_.wYear, time_.wMonth)));
            break;
        case kHour:
            if (timeEnable_) time_.wHour = static_cast<uint16_t>(wrap(time_.wHour, 0, 23));
            break;
        case kMinute:
            if (timeEnable_) time_.wMinute = static_cast<uint16_t>(wrap(time_.wMinute, 0, 59));
            break;
        case kSecond:
            if (timeEnable_) time_.wSecond = static_cast<uint16_t>(wrap(time_.wSecond, 0, 59));
            break;
        default:
            break;
    }
    // A new month or year may be too short for the day: 31 March stepped up becomes 30 April.
    FitDay();
    typed_ = 0;
    typedDigits_ = 0;
    Invalidate();
    // Stepping changes the date as much as picking it does: the listeners hear of it.
    if (std::memcmp(&before, &time_, sizeof time_) != 0) FireChanged();
}

void MySDateTimePicker::OnChar(UINT ch, UINT, UINT) {
    if (ch < '0' || ch > '9' || sel_ == kNone) return;
    if (!timeEnable_ && sel_ > kDay) return;  // hidden fields take no input
    // Fired before the digit is applied, so a listener calling GetTime still sees the old value.
    EventDateTimeEditing e(this);
    FireEvent(e);
    TypeDigit(static_cast<int>(ch - '0'));
    Invalidate();
}

void MySDateTimePicker::TypeDigit(int digit) {
    // The number typed so far, restarted with this digit when it would leave the field's range; a
    // leading 0 waits for the next digit, so that no field ever holds a value it cannot have.
    auto next = [&](int max) {
        // In the hour field "2" then "5" would make 25, above 23, so the number restarts as 5.
        // typed_ never exceeds the field's maximum and so fits its 16 bits.
        int value = typed_ * 10 + digit;
        if (value > max) value = digit;
        typed_ = static_cast<uint16_t>(value);
        ++typedDigits_;
        return value;
    };
    switch (sel_) {
        case kYear: {
            int y = next(kMaxYear);
            // Stored after every digit: typing 2024 passes through the years 2, 20 and 202.
            if (y >= kMinYear) time_.wYear = static_cast<uint16_t>(y);
            FitDay();  // 29 February in a year that has none
            break;
        }
        case kMonth: {
            int m = next(12);
            if (m >= 1) {
                time_.wMonth = static_cast<uint16_t>(m);
                FitDay();
            }
            break;
        }
        case kDay: {
            int value = typed_ * 10 + digit;
            // The limit is the current month's real length, not a fixed 31: in April "3" then "1"
            // gives day 1.
            if (!IsValidDate(time_.wYear, time_.wMonth, value)) value = digit;
            typed_ = static_cast<uint16_t>(value);
            ++typedDigits_;
            if (value >= 1) time_.wDay = static_cast<uint16_t>(value);
            break;
        }
        case kHour:
            // Hours, minutes and seconds accept 0, so they need no lower check.
            time_.wHour = static_cast<uint16_t>(next(23));
            break;
        case kMinute:
            time_.wMinute = static_cast<uint16_t>(next(59));
            break;
        case kSecond:
            time_.wSecond = static_cast<uint16_t>(next(59));
            break;
        default:
            break;  // a selection left of the year: nothing to change
    }
}

// Leaving the control drops the whole editing state: pop-up, check, typed number and selection.
void MySDateTimePicker::OnKillFocus() {
    SWindow::OnKillFocus();
    CloseDropDown();
    SetCheck(false);
    typed_ = 0;
    typedDigits_ = 0;
    if (sel_ != kNone) {
        sel_ = kNone;
        Invalidate();
    }
}

void MySDateTimePicker::OnScaleChanged(int scale) {
    SWindow::OnScaleChanged(scale);
    metricsValid_ = false;  // measured again at the new scale
    // A calendar inside a pop-up is skipped here and gets the scale at the next opening.
    if (calendar_ && !calendar_->GetParent()) calendar_->SSendMessage(UM_SETSCALE, GetScale());
}

bool MySDateTimePicker::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_MOUSEWHEEL:
            // The high word is a signed wheel distance; without the cast to short, turning down
            // would read as a large positive number. The message is consumed even when no field is
            // selected.
            StepField(static_cast<short>(HIWORD(wp)) > 0);
            result = 0;
            return true;
        case WM_DESTROY:
            // The pop-up is closed first, then the base class still handles the message.
            CloseDropDown();
            SetCheck(false);
            break;
        default:
            break;
    }
    return SWindow::ProcessSwndMessage(msg, wp, lp, result);
}

}  // namespace SOUI
