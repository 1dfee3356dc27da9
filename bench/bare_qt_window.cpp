// The reference of the start-up benchmark: a bare Qt window of the main window's size that prints the
// wall-clock time (ms since the epoch) of its first paint and ends.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <chrono>
#include <cstdio>

namespace {

class Window : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), QColor(245, 246, 248));
        p.drawText(20, 30, QStringLiteral("Delvora Data Recovery"));
        if (!reported_) {
            reported_ = true;
            // Reported once the frame has been handed to the window system.
            QTimer::singleShot(0, [] {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
                std::printf("painted %lld\n", static_cast<long long>(ms));
                std::fflush(stdout);
                QGuiApplication::quit();
            });
        }
    }

private:
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    Window w;
    w.resize(1214, 734);
    w.show();
    return app.exec();
}
