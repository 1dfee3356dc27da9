/*
 * Turns a tip's source texts into a translated modal dialog and returns its end code, unless the
 * answerer kept here returns one first.
 */
#include "app/scan/ScanTips.h"

#include "app/ui/dialogs/DlgTipChina.h"
#include "names/TranslateText.h"

using namespace SOUI;

namespace {

// Built on first use, so it exists even for a caller running during static initialisation.
std::function<int(const ScanTip&)>& Answerer() {
    static std::function<int(const ScanTip&)> answerer;
    return answerer;
}

// Empty stays empty without a lookup: an empty No text must reach the dialog as such.
std::wstring Tr(const std::wstring& text) {
    return text.empty() ? text : TranslateText(text);
}

}  // namespace

void SetScanTipAnswerer(std::function<int(const ScanTip&)> answerer) {
    Answerer() = std::move(answerer);
}

int AskScanTip(const ScanTip& tip) {
    if (Answerer()) return Answerer()(tip);
    SDlgTipChina dlg(Tr(tip.title), Tr(tip.okText), Tr(tip.noText));
    if (!tip.iconSkin.empty()) dlg.SetIconSkin(tip.iconSkin);
    for (size_t i = 0; i < tip.lines.size(); ++i) {
        if (i == 0 && tip.highlightFirst)
            dlg.AddHighlightLine(Tr(tip.lines[i]));
        else
            dlg.AddTextLine(Tr(tip.lines[i]));
    }
    return dlg.DoModal(CDlgModalRegistry::Instance().GetOwnerWindow());
}
