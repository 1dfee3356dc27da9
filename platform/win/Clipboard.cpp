/*
 * Carries wide strings to and from Qt's clipboard by way of QString; where Qt offers no clipboard,
 * writing answers false and reading gives an empty string.
 */
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace win {

bool SetClipboardUnicodeText(const std::wstring& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(QString::fromStdWString(text));
    return true;
}

std::wstring GetClipboardUnicodeText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().toStdWString() : std::wstring();
}

}  // namespace win
