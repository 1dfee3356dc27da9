// Stands in for the updater on an X display: shows one box-sized window of its own, as the updater's
// boxes are, for a few seconds, then ends without a word to the program.
#include <QGuiApplication>
#include <QRasterWindow>
#include <QTimer>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QRasterWindow box;
    box.setTitle(QStringLiteral("Software update"));
    box.resize(420, 160);
    box.show();
    QTimer::singleShot(4000, &app, &QGuiApplication::quit);
    return app.exec();
}
