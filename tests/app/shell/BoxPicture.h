// A picture of a box as its modal loop shows it: rendered once it is up, then closed with OK, and saved
// as CORVANE_TEST_OUT_DIR/<stem>_<zh|en>_<scale>.png. `whileUp` sees the box as it is shown.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <functional>
#include <string>

#include "app/ui/dialogs/DlgBase.h"
#include "win/Window.h"

template <class Box>
void SaveBoxPicture(Box& box, const std::string& stem, const char* lang, int scale,
                    const std::function<void(SOUI::SDlgBase&)>& whileUp = {}) {
    using namespace SOUI;
    box.SetScale(scale);
    QImage shot;
    box.AddMessageHandler(win::WM_INITDIALOG, [&](SDlgBase* d, win::WPARAM, win::LPARAM) {
        QTimer::singleShot(0, [&shot, &whileUp, d] {
            if (whileUp) whileUp(*d);
            shot = d->RenderToImage();
            d->EndDialog(1);
        });
    });
    EXPECT_EQ(box.DoModal(nullptr), 1);
    ASSERT_FALSE(shot.isNull()) << stem;
    EXPECT_TRUE(shot.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/" + stem + "_" +
                                                 (lang[0] == 'S' ? "zh" : "en") + "_" +
                                                 std::to_string(scale) + ".png")));
}
