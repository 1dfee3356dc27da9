// Conversions between the toolkit's types and Qt's, for the units that draw with Qt or hand it text.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include "soui/SUtil.h"

namespace SOUI {

inline QString Q(const SStringW& s) {
    return QString::fromStdWString(s);
}
inline SStringW W(const QString& s) {
    return s.toStdWString();
}
inline QRect ToQRect(const CRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
inline QColor ToQColor(COLORREF c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (c >> 24) & 0xFF);
}

}  // namespace SOUI
