// Build-time tool: renders SVG files to PNG at a given scale (the toolkit's and the program's images),
// or packs several SVG files, each at its own size, into one icon file.
//   svg2png SCALE OUT_DIR FILE.svg...   writes OUT_DIR/FILE.png for each file
//   svg2png --ico OUT.ico FILE.svg...   writes one .ico with a frame per file (sizes 1 to 255)
//   svg2png --apng OUT.png SCALE DELAY_MS FRAME.svg...
//                                       writes one animated PNG, a frame per file, looping forever
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Returns a null image when the file is not a valid SVG, and main tests for that before it uses
// the result. The drawing is stretched to fill the whole image, so the rounded pixel size decides
// the output: a default size of 17x17 at scale 1.5 gives 25.5, which becomes 26x26.
QImage Render(const QString& path, double scale) {
    QSvgRenderer svg(path);
    if (!svg.isValid()) return QImage();
    QSize size = (QSizeF(svg.defaultSize()) * scale).toSize();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is blended
    // onto it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p);
    p.end();
    return img;
}

// Appends the low bytes of v, lowest first: 40 in 4 bytes becomes 28 00 00 00. Bits above the
// given width are dropped.
void PutLE(QByteArray* out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->append(char((v >> (8 * i)) & 0xFF));
}

// An .ico holding each image as a 32-bit bitmap with alpha (and the empty AND mask the format asks for).
int WriteIco(const QString& out, const std::vector<QImage>& frames) {
    // The bodies are built before the header because each directory entry needs the size of its
    // own body and the total of those before it.
    std::vector<QByteArray> bodies;
    for (const QImage& frame : frames) {
        // Render returns colours premultiplied by alpha, while the icon stores them straight: a
        // half-transparent red held as 128 goes back to about 255.
        QImage img = frame.convertToFormat(QImage::Format_ARGB32);
        const int w = img.width(), h = img.height();
        QByteArray b;
        PutLE(&b, 40, 4);  // BITMAPINFOHEADER
        PutLE(&b, w, 4);
        PutLE(&b, 2 * h, 4);  // colour rows, then mask rows
        PutLE(&b, 1, 2);
        PutLE(&b, 32, 2);
        // Zero here means uncompressed rows. The five fields after it (data size, resolution,
        // palette counts) may stay 0 for such a bitmap.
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
        // The mask has one bit per pixel, with rows padded to 4 bytes: a width of 48 gives (79 /
        // 32) * 4 = 8 bytes. All zero bits leave transparency to the alpha channel.
        const int maskRow = ((w + 31) / 32) * 4;
        b.append(QByteArray(maskRow * h, '\0'));
        bodies.push_back(b);
    }
    QByteArray ico;
    PutLE(&ico, 0, 2);
    PutLE(&ico, 1, 2);  // icon
    PutLE(&ico, uint32_t(frames.size()), 2);
    // Image data starts after the 6-byte header and one 16-byte entry per frame, so with 3 frames
    // the first body is at 54.
    uint32_t offset = 6 + 16 * uint32_t(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // Width and height have one byte each, which is why main refuses frames larger than 255.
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
    // Must follow the order of the entries above, since their offsets were summed in that order.
    for (const QByteArray& b : bodies) ico.append(b);
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly) || f.write(ico) != ico.size()) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", out.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

// The CRC-32 that PNG chunks carry, computed a byte at a time from a table filled on the first
// call. Empty input gives 0.
uint32_t Crc32(const QByteArray& bytes) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes) c = table[(c ^ uint8_t(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The counterpart of PutLE for PNG, which stores the highest byte first: 1000 in 2 bytes becomes
// 03 E8.
void PutBE(QByteArray* out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->append(char((v >> (8 * i)) & 0xFF));
}

// The length counts the body alone, but the CRC covers the type and the body. The type must have
// four characters.
void PutChunk(QByteArray* out, const char* type, const QByteArray& body) {
    PutBE(out, uint32_t(body.size()), 4);
    QByteArray typed(type, 4);
    typed += body;
    out->append(typed);
    PutBE(out, Crc32(typed), 4);
}

// The IHDR and IDAT bodies are stored bare, because PutChunk frames them again. The chunks in
// between keep their length, type and CRC and are copied unchanged.
struct PngChunks {
    QByteArray ihdr, before;       // the header's body, and the chunks between it and the image data
    std::vector<QByteArray> data;  // the IDAT bodies
};

// Walks the chunks after the 8-byte signature. It fails if a length runs past the end, if IHDR is
// not 13 bytes or if there is no image data. Other chunks that follow the first IDAT are dropped.
bool SplitPng(const QByteArray& png, PngChunks* out) {
    qsizetype pos = 8;
    // A chunk takes at least 12 bytes: length, type and CRC, 4 each. This also keeps the
    // subtraction below from going negative.
    while (pos + 12 <= png.size()) {
        const uint32_t len = (uint32_t(uint8_t(png[pos])) << 24) | (uint32_t(uint8_t(png[pos + 1])) << 16) |
                             (uint32_t(uint8_t(png[pos + 2])) << 8) | uint32_t(uint8_t(png[pos + 3]));
        if (len > uint64_t(png.size() - pos - 12)) return false;
        const QByteArray type = png.mid(pos + 4, 4);
        const QByteArray body = png.mid(pos + 8, len);
        if (type == "IHDR")
            out->ihdr = body;
        else if (type == "IDAT")
            out->data.push_back(body);
        else if (type == "IEND")
            break;
        else if (out->data.empty())
            out->before += png.mid(pos, len + 12);
        pos += len + 12;
    }
    return out->ihdr.size() == 13 && !out->data.empty();
}

// An animated PNG: the first frame is also the still image that plain readers show.
int WriteApng(const QString& out, const std::vector<QImage>& frames, int delayMs) {
    QByteArray apng("\x89PNG\r\n\x1a\n", 8);
    // One counter numbers fcTL and fdAT chunks together. With two frames of one IDAT each, the
    // first fcTL gets 0, the second 1 and its fdAT 2.
    uint32_t seq = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        PngChunks c;
        if (!frames[i].save(&buf, "PNG") || !SplitPng(png, &c)) return 1;
        // The header is taken from the first frame only, so all frames must share its size and
        // pixel format. main checks the size, and Render uses a single format.
        if (i == 0) {
            PutChunk(&apng, "IHDR", c.ihdr);
            QByteArray actl;
            PutBE(&actl, uint32_t(frames.size()), 4);
            PutBE(&actl, 0, 4);  // loop forever
            PutChunk(&apng, "acTL", actl);
            apng += c.before;
        }
        QByteArray fctl;
        PutBE(&fctl, seq++, 4);
        PutBE(&fctl, uint32_t(frames[i].width()), 4);
        PutBE(&fctl, uint32_t(frames[i].height()), 4);
        // This and the next field are the frame's x and y offset on the canvas.
        PutBE(&fctl, 0, 4);
        PutBE(&fctl, 0, 4);
        // The delay is a fraction of a second over 1000, so 40 means 40 ms. main's limit of 60000
        // fits the 16-bit field.
        PutBE(&fctl, uint32_t(delayMs), 2);
        PutBE(&fctl, 1000, 2);
        fctl.append(char(0));  // keep the canvas; each frame replaces it whole
        fctl.append(char(0));
        PutChunk(&apng, "fcTL", fctl);
        for (const QByteArray& d : c.data) {
            if (i == 0) {
                PutChunk(&apng, "IDAT", d);
            } else {
                QByteArray fdat;
                // An fdAT body is an IDAT body with a sequence number in front, so the compressed
                // data is reused as it is.
                PutBE(&fdat, seq++, 4);
                fdat += d;
                PutChunk(&apng, "fdAT", fdat);
            }
        }
    }
    PutChunk(&apng, "IEND", QByteArray());
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly) || f.write(apng) != apng.size()) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", out.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

}  // namespace

// The first argument picks the mode; anything but the two options is read as a scale. Returns 2
// for bad arguments, 1 when a file cannot be read, used or written, and 0 on success.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: svg2png SCALE OUT_DIR FILE.svg...\n       svg2png --ico OUT.ico FILE.svg...\n");
        return 2;
    }
    // Has to be set before QGuiApplication is built, which picks its platform then. No display is
    // needed.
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
    if (QString::fromLocal8Bit(argv[1]) == "--apng") {
        // A missing or non-numeric value becomes 0 and so ends in the usage message.
        const double scale = argc > 3 ? std::atof(argv[3]) : 0;
        const int delay = argc > 4 ? std::atoi(argv[4]) : 0;
        if (argc < 6 || scale <= 0 || scale > 8 || delay <= 0 || delay > 60000) {
            std::fprintf(stderr, "usage: svg2png --apng OUT.png SCALE DELAY_MS FRAME.svg...\n");
            return 2;
        }
        std::vector<QImage> frames;
        for (int i = 5; i < argc; ++i) {
            QImage img = Render(QString::fromLocal8Bit(argv[i]), scale);
            if (img.isNull() || (!frames.empty() && img.size() != frames.front().size())) {
                std::fprintf(stderr, "svg2png: cannot use %s as a frame\n", argv[i]);
                return 1;
            }
            frames.push_back(img);
        }
        return WriteApng(QString::fromLocal8Bit(argv[2]), frames, delay);
    }
    double scale = std::atof(argv[1]);
    if (scale <= 0 || scale > 8) {
        std::fprintf(stderr, "svg2png: bad scale %s\n", argv[1]);
        return 2;
    }
    // Stops at the first failure; images written before it stay on disk.
    for (int i = 3; i < argc; ++i) {
        QImage img = Render(QString::fromLocal8Bit(argv[i]), scale);
        if (img.isNull()) {
            std::fprintf(stderr, "svg2png: cannot read %s\n", argv[i]);
            return 1;
        }
        // Only the last suffix is removed, so "a/icon.dark.svg" becomes "icon.dark.png". The
        // source folder is not kept, so inputs from different folders need different names.
        QString out = QString::fromLocal8Bit(argv[2]) + "/" +
                      QFileInfo(QString::fromLocal8Bit(argv[i])).completeBaseName() + ".png";
        if (!img.save(out, "PNG")) {
            std::fprintf(stderr, "svg2png: cannot write %s\n", out.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
