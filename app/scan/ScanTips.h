#pragma once
// The questions and notices of the scan page (an invalid target, the resume offer, the result of a
// save) go through one function that shows the program's tip dialog over the registry's owner; tests
// and the page's own tests answer them in its place. UI thread.

#include <functional>
#include <string>
#include <vector>

struct ScanTip {
    std::wstring title, okText, noText, iconSkin;  // source texts; an empty No text shows no No button
    std::vector<std::wstring> lines;               // source texts, the first highlighted when asked
    bool highlightFirst = false;
};

// The dialog's end code: kDlgOk, kDlgNo or kDlgClose.
int AskScanTip(const ScanTip& tip);

// Replaces the dialog (an empty function puts it back).
void SetScanTipAnswerer(std::function<int(const ScanTip&)> answerer);
