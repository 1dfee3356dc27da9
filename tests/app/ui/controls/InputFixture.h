// The stock and program controls with the toolkit's system resources, input sent as Qt events, and a
// small icon skin ("icons": four 16 x 16 states) and check skin ("checks") for image rows.
#pragma once

#include <QBuffer>
#include <QImage>

#include "app/ui/controls/ProgramControls.h"
#include "platform/soui/controls/InputFixture.h"

class ProgramInputTest : public InputControlsTest {
protected:
    void SetUp() override {
        InputControlsTest::SetUp();
        SOUI::RegisterProgramControls(*app_);
        QImage strip(64, 16, QImage::Format_ARGB32);
        const QColor colors[] = {QColor(220, 40, 40), QColor(40, 160, 60), QColor(40, 90, 220),
                                 QColor(200, 160, 0)};
        for (int s = 0; s < 4; ++s)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) strip.setPixelColor(s * 16 + x, y, colors[s]);
        res_->Add(L"PNG", L"ICONS", Png(strip));
        pugi::xml_document skins;
        skins.load_string(R"(<skin><imglist name="icons" src="png:icons" states="4"/>
                                   <imglist name="checks" src="png:icons" states="4"/></skin>)");
        app_->GetSkinPool().LoadSkins(skins.child("skin"));
    }
    static std::string Png(const QImage& img) {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        return bytes.toStdString();
    }
};
