// Build-time tool: renders SVG files to PNG at a given scale (the toolkit's system images).
//   svg2png SCALE OUT_DIR FILE.svg...   writes OUT_DIR/FILE.png for each file
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: svg2png SCALE OUT_DIR FILE.svg...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    double scale = std::atof(argv[1]);
    if (scale <= 0 || scale > 8) {
        std::fprintf(stderr, "svg2png: bad scale %s\n", argv[1]);
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        QSvgRenderer svg(QString::fromLocal8Bit(argv[i]));
        if (!svg.isValid()) {
            std::fprintf(stderr, "svg2png: cannot read %s\n", argv[i]);
            return 1;
        }
        QSize size = (QSizeF(svg.defaultSize()) * scale).toSize();
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p);
        p.end();
        QString out = QString::fromLocal8Bit(argv[2]) + "/" +
                      QFileInfo(QString::fromLocal8Bit(argv[i])).completeBaseName() + ".png";
        if (!img.save(out, "PNG")) {
            std::fprintf(stderr, "svg2png: cannot write %s\n", out.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
