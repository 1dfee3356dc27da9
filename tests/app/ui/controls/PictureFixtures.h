// Shared bits of the picture-control tests: pictures made in memory and a toolkit with the program's
// controls registered, the image control fetching web pictures as the program connects it.
#pragma once

#include <QBuffer>
#include <QImage>
#include <string>

#include "app/online/HttpImageTransfer.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SImageWndEx.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/StockControls.h"

inline std::string EncodePng(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return std::string(bytes.constData(), size_t(bytes.size()));
}

inline QImage Solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

class PictureTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        SOUI::RegisterStockControls(*app_);
        SOUI::RegisterProgramControls(*app_);
        SOUI::SImageWndEx::SetWebLoader(MakeHttpImageTransfer);
    }
    void TearDown() override {
        ToolkitTest::TearDown();
        SOUI::SImageWndEx::SetWebLoader(nullptr);
    }
};
