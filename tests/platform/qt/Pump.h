// Runs the Qt event loop of a test until a condition holds or a time-out passes.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <functional>

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        // Posted events first, by name: a wait inside a posted event (a test's step queued with
        // QTimer::singleShot(0)) would otherwise not see the events posted before that one ran until
        // some later post woke the loop (the GLib dispatcher runs posted events only after a new post).
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

inline void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return PumpUntil(done, static_cast<int>(limit.count()));
}

inline void PumpFor(std::chrono::milliseconds time) {
    PumpFor(static_cast<int>(time.count()));
}
