// The image control's web transfers (SImageWndEx::SetWebLoader) over the online services' HTTP query:
// http and https only, peers verified, bounded waits, abortable from another thread.
#pragma once

#include <memory>
#include <string>

#include "app/ui/controls/SImageWndEx.h"

std::unique_ptr<SOUI::IImageTransfer> MakeHttpImageTransfer(const std::string& url, long connectMs,
                                                            long totalMs);
