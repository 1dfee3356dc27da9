// A toolkit application with the stock controls and the system resources, and helpers that deliver
// input the way the platform does: as Qt events to a host's Qt window, so that message filters of
// running menus and drop-downs see it too.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "platform/qt/Pump.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/StockControls.h"
#include "win/Window.h"

class InputControlsTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        SOUI::RegisterStockControls(*app_);
        app_->LoadSystemResources(
            std::make_shared<SOUI::SResProviderFiles>(SOUI::Utf8ToW(CORVANE_SOUI_SYSRES_DIR)));
    }
    SOUI::SHostWnd* Host(const std::string& body, int w = 400, int h = 300) {
        return MakeHost("<SOUI width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
                        "\"><root>" + body + "</root></SOUI>");
    }
    static QWindow* Q(win::HWND h) { return win::QtWindowOf(h); }
    static void QtKey(win::HWND h, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                      const QString& text = QString()) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(Q(h), &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods, text);
        QCoreApplication::sendEvent(Q(h), &release);
    }
    static void QtType(win::HWND h, const QString& text) {
        for (QChar c : text) QtKey(h, 0, Qt::NoModifier, QString(c));
    }
    static void QtMouse(win::HWND h, QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton,
                        Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QPointF local(x, y);
        QPointF global = Q(h)->mapToGlobal(local.toPoint());
        Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        if (type == QEvent::MouseMove) buttons = Qt::NoButton;
        QMouseEvent e(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, buttons, mods);
        QCoreApplication::sendEvent(Q(h), &e);
    }
    static void QtClick(win::HWND h, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
        QtMouse(h, QEvent::MouseMove, x, y);
        QtMouse(h, QEvent::MouseButtonPress, x, y, button);
        QtMouse(h, QEvent::MouseButtonRelease, x, y, button);
    }
    // Runs `script` inside the application's message loop, where message filters see the input.
    void InLoop(const std::function<void()>& script) {
        win::MessageLoop& loop = app_->GetMsgLoop();
        QTimer t;
        t.setSingleShot(true);
        QObject::connect(&t, &QTimer::timeout, [&] {
            script();
            loop.Quit(0);
        });
        t.start(0);
        loop.Run();
    }
    // Counts the events of one id a window fires and keeps the last one's copy of a field.
    static std::shared_ptr<int> Count(SOUI::SWindow* w, int id) {
        auto n = std::make_shared<int>(0);
        w->SubscribeEvent(id, SOUI::Subscriber([n](SOUI::EventArgs*) {
                              ++*n;
                              return false;
                          }));
        return n;
    }
};
