// Build-time tool: renders SVG files to PNG at a given scale (the toolkit's and the program's images),
// or packs several SVG files, each at its own size, into one icon file.
//   svg2png SCALE OUT_DIR FILE.svg...   writes OUT_DIR/FILE.png for each file
//   svg2png --ico OUT.ico FILE.svg...   writes one .ico with a frame per file (sizes 1 to 255)
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

QImage Render(const QString& path, double scale) {
    QSvgRenderer svg(path);
    if (!svg.isValid()) return QImage();
    QSize size = (QSizeF(svg.defaultSize()) * scale).toSize();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p);
    p.end();
    return img;
}

void PutLE(QByteArray* out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->append(char((v >> (8 * i)) & 0xFF));
}

// An .ico holding each image as a 32-bit bitmap with alpha (and the empty AND mask the format asks for).
int WriteIco(const QString& out, const std::vector<QImage>& frames) {
    std::vector<QByteArray> bodies;
    for (const QImage& frame : frames) {
        QImage img = frame.convertToFormat(QImage::Format_ARGB32);
        const int w = img.width(), h = img.height();
        QByteArray b;
        PutLE(&b, 40, 4);  // BITMAPINFOHEADER
        PutLE(&b, w, 4);
        PutLE(&b, 2 * h, 4);  // colour rows, then mask rows
        PutLE(&b, 1, 2);
        PutLE(&b, 32, 2);
        PutLE(&b, 0, 4);
        PutLE(&b, 0, 4);
        PutLE(&b, 0, 4);
        PutLE(&b, 0, 4);
        PutLE(&b, 0, 4);
        PutLE(&b, 0, 4);
        for (int y = h - 1; y >= 0; --y) {  // bottom-up BGRA
            const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                b.append(char(qBlue(row[x])));
                b.append(char(qGreen(row[x])));
                b.append(char(qRed(row[x])));
                b.append(char(qAlpha(row[x])));
            }
        }
        const int maskRow = ((w + 31) / 32) * 4;
        b.append(QByteArray(maskRow * h, '\0'));
        bodies.push_back(b);
    }
    QByteArray ico;
    PutLE(&ico, 0, 2);
    PutLE(&ico, 1, 2);  // icon
    PutLE(&ico, uint32_t(frames.size()), 2);
    uint32_t offset = 6 + 16 * uint32_t(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ico.append(char(frames[i].width()));
        ico.append(char(frames[i].height()));
        ico.append(char(0));  // no palette
        ico.append(char(0));
        PutLE(&ico, 1, 2);   // planes
        PutLE(&ico, 32, 2);  // bits per pixel
        PutLE(&ico, uint32_t(bodies[i].size()), 4);
        PutLE(&ico, offset, 4);
        offset += uint32_t(bodies[i].size());
    }
    for (const QByteArray& b : bodies) ico.append(b);
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly) || f.write(ico) != ico.size()) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", out.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: svg2png SCALE OUT_DIR FILE.svg...\n       svg2png --ico OUT.ico FILE.svg...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (QString::fromLocal8Bit(argv[1]) == "--ico") {
        std::vector<QImage> frames;
        for (int i = 3; i < argc; ++i) {
            QImage img = Render(QString::fromLocal8Bit(argv[i]), 1.0);
            if (img.isNull() || img.width() > 255 || img.height() > 255) {
                std::fprintf(stderr, "svg2png: cannot use %s as an icon frame\n", argv[i]);
                return 1;
            }
            frames.push_back(img);
        }
        return WriteIco(QString::fromLocal8Bit(argv[2]), frames);
    }
    double scale = std::atof(argv[1]);
    if (scale <= 0 || scale > 8) {
        std::fprintf(stderr, "svg2png: bad scale %s\n", argv[1]);
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        QImage img = Render(QString::fromLocal8Bit(argv[i]), scale);
        if (img.isNull()) {
            std::fprintf(stderr, "svg2png: cannot read %s\n", argv[i]);
            return 1;
        }
        QString out = QString::fromLocal8Bit(argv[2]) + "/" +
                      QFileInfo(QString::fromLocal8Bit(argv[i])).completeBaseName() + ".png";
        if (!img.save(out, "PNG")) {
            std::fprintf(stderr, "svg2png: cannot write %s\n", out.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
