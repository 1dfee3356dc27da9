/*
 * Compares the calling thread with the Qt application's, and processes pending events only there.
 */
#include "window/UiThread.h"

#include <QCoreApplication>
#include <QThread>

bool OnUiThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void PumpUiMessages() {
    if (OnUiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}
