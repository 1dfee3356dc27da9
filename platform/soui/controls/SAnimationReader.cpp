/*
 * Turns the bytes of an image file into full-canvas frames, their delays and a loop count.
 * ReadAnimation tries ReadApng first and hands whatever that refuses to Qt's reader. ReadApng
 * works in two passes: it walks the chunks and gathers each frame's rectangle and compressed
 * parts, then wraps every frame as a small PNG, lets Qt decode it and draws it on one running
 * canvas. The canvas carries over from frame to frame, so the frames must be composed in file
 * order.
 */
#include "soui/controls/SAnimationReader.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <array>
#include <cstring>

namespace SOUI {

namespace {

// Two sides at this limit give 2^28 pixels and 1024 such frames 2^38, so the pixel products below
// fit a long long.
constexpr int kMaxSide = 16384;
constexpr int kDefaultDelayMs = 100;

// A frame delay as players show it: very short or missing delays become the usual 100 ms.
int NormalDelay(int ms) {
    // 0 and 10 become 100, 11 stays 11, and 70000 is cut to 60000.
    return ms <= 10 ? kDefaultDelayMs : std::min(ms, 60000);
}

// The CRC-32 that PNG chunks carry, one table lookup per byte. Passing an earlier result as `crc`
// continues it, because the inversion on entry undoes the one on return.
uint32_t Crc32(const char* data, size_t n, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Be32(const char* p) {
    auto u = reinterpret_cast<const uint8_t*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}
uint16_t Be16(const char* p) {
    auto u = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((u[0] << 8) | u[1]);
}
void PutBe32(QByteArray* out, uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out->append(b, 4);
}
// The length counts the data alone, while the checksum covers the type and the data, so both are
// joined before the CRC is taken.
void PutChunk(QByteArray* out, const char type[4], const QByteArray& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    QByteArray body(type, 4);
    body += data;
    out->append(body);
    PutBe32(out, Crc32(body.constData(), static_cast<size_t>(body.size())));
}

struct FrameControl {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    int delayMs = kDefaultDelayMs;
    uint8_t dispose = 0, blend = 0;
    QByteArray data;  // the frame's zlib stream, split as in the file
    std::vector<QByteArray> parts;
};

const char kPngSig[8] = {char(0x89), 'P', 'N', 'G', '\r', '\n', char(0x1A), '\n'};

}  // namespace

bool ReadApng(const QByteArray& data, AnimationFrames* out) {
    if (data.size() < 8 || std::memcmp(data.constData(), kPngSig, 8) != 0) return false;
    QByteArray ihdr, pre;  // IHDR and the chunks every frame needs (palette, transparency, colour)
    uint32_t width = 0, height = 0, numFrames = 0, plays = 0;
    bool animated = false, seenIdat = false;
    std::vector<FrameControl> frames;
    FrameControl* current = nullptr;
    // IDAT is the first frame when an fcTL comes before it. Otherwise it is a still picture for
    // other viewers and its data is skipped.
    bool idatIsFrame = false;
    qsizetype pos = 8;
    while (pos + 12 <= data.size()) {
        uint32_t len = Be32(data.constData() + pos);
        // The loop condition leaves at least 12 bytes (length, type and checksum), so the
        // subtraction cannot go below zero before the cast.
        if (len > static_cast<uint64_t>(data.size() - pos - 12)) return false;  // a chunk past the end
        const char* type = data.constData() + pos + 4;
        const char* body = type + 4;
        std::string t(type, 4);
        if (t == "IHDR") {
            if (len != 13) return false;
            ihdr = QByteArray(body, 13);
            width = Be32(body);
            height = Be32(body + 4);
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
        } else if (t == "acTL") {
            if (len != 8 || seenIdat) return false;
            numFrames = Be32(body);
            plays = Be32(body + 4);
            animated = numFrames > 0;
        } else if (t == "fcTL") {
            if (len != 26 || !animated) return false;
            // Reaching the limit or the announced count ends the walk, and the frames gathered so
            // far are still shown.
            if (frames.size() >= static_cast<size_t>(kMaxAnimationFrames) || frames.size() >= numFrames)
                break;
            FrameControl f;
            f.width = Be32(body + 4);
            f.height = Be32(body + 8);
            f.x = Be32(body + 12);
            f.y = Be32(body + 16);
            uint16_t num = Be16(body + 20), den = Be16(body + 22);
            // 1/25 gives 40 ms. A zero denominator counts as hundredths, so 5/0 gives 50 ms.
            f.delayMs = NormalDelay(static_cast<int>(num * 1000L / (den ? den : 100)));
            f.dispose = static_cast<uint8_t>(body[24]);
            f.blend = static_cast<uint8_t>(body[25]);
            // The frame lies inside the canvas.
            if (f.width == 0 || f.height == 0 || f.x > width || f.y > height || f.width > width - f.x ||
                f.height > height - f.y)
                return false;
            // The test above compares with `width - f.x` because `f.x + f.width` could wrap in 32
            // bits.
            frames.push_back(std::move(f));
            // Set again after every push, since growing the vector may move the frames.
            current = &frames.back();
            if (!seenIdat) idatIsFrame = true;
        } else if (t == "IDAT") {
            seenIdat = true;
            if (idatIsFrame && current) current->parts.emplace_back(body, len);
        } else if (t == "fdAT") {
            if (len < 4 || !current) return false;
            // The first four bytes are a sequence number; what follows is the same kind of data as
            // in IDAT.
            current->parts.emplace_back(body + 4, len - 4);
        } else if (t == "IEND") {
            break;
        } else if (!seenIdat && t != "IHDR") {
            // Copied whole, with length and checksum, so it can go unchanged into every rebuilt
            // PNG.
            pre.append(data.constData() + pos, static_cast<qsizetype>(len) + 12);
        }
        pos += static_cast<qsizetype>(len) + 12;
    }
    if (!animated || frames.empty() || ihdr.isEmpty()) return false;
    // Counts whole canvases, not frame rectangles, as each output frame is a full copy: at
    // 1920x1080, 16 frames pass and 17 do not.
    if (static_cast<long long>(width) * height * static_cast<long long>(frames.size()) > kMaxAnimationPixels)
        return false;

    QImage canvas(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    out->frames.clear();
    out->delaysMs.clear();
    // Zero plays means forever, as in `loops`. The cap keeps large counts from turning negative as
    // an int.
    out->loops = static_cast<int>(std::min<uint32_t>(plays, 1u << 20));
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameControl& f = frames[i];
        // One frame as a PNG of its own: the header with the frame's size, the shared chunks, its data.
        QByteArray png(kPngSig, 8);
        QByteArray hdr = ihdr;
        // Only the width and height bytes change; bit depth, colour type and the rest of the
        // header stay as in the file.
        hdr[0] = char(f.width >> 24), hdr[1] = char(f.width >> 16), hdr[2] = char(f.width >> 8),
        hdr[3] = char(f.width);
        hdr[4] = char(f.height >> 24), hdr[5] = char(f.height >> 16), hdr[6] = char(f.height >> 8),
        hdr[7] = char(f.height);
        PutChunk(&png, "IHDR", hdr);
        png += pre;
        for (const QByteArray& part : f.parts) PutChunk(&png, "IDAT", part);
        PutChunk(&png, "IEND", QByteArray());
        QImage img = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A frame that does not decode ends the animation; with earlier frames present it still
        // counts as a success.
        if (img.isNull()) return !out->frames.empty();
        QRect area(static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.width),
                   static_cast<int>(f.height));
        // Taken before drawing, because dispose 2 puts back the picture from before this frame.
        QImage before = f.dispose == 2 ? canvas.copy() : QImage();
        {
            QPainter p(&canvas);
            // Source also copies transparent pixels and so erases what lies beneath; SourceOver
            // blends onto it.
            p.setCompositionMode(f.blend == 0 ? QPainter::CompositionMode_Source
                                              : QPainter::CompositionMode_SourceOver);
            p.drawImage(area.topLeft(), img);
        }
        out->frames.push_back(canvas.copy());
        out->delaysMs.push_back(f.delayMs);
        // What the next frame starts from.
        if (f.dispose == 1) {
            // Filling with transparent in the default blending mode would leave the pixels as they
            // are.
            QPainter p(&canvas);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(area, Qt::transparent);
        } else if (f.dispose == 2) {
            canvas = before;
        }
    }
    return true;
}

bool ReadAnimation(const QByteArray& data, AnimationFrames* out) {
    out->frames.clear();
    out->delaysMs.clear();
    out->loops = 0;
    if (ReadApng(data, out)) return true;
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    reader.setDecideFormatFromContent(true);
    QSize size = reader.size();
    // Checked before decoding. A format that does not tell its size passes here and is held by the
    // pixel sum below.
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) return false;
    long long pixels = 0;
    int loops = reader.loopCount();
    while (static_cast<int>(out->frames.size()) < kMaxAnimationFrames) {
        QImage img = reader.read();
        if (img.isNull()) break;
        pixels += static_cast<long long>(img.width()) * img.height();
        // The frame that crosses the limit is dropped and the earlier ones are kept.
        if (pixels > kMaxAnimationPixels) break;
        out->frames.push_back(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // Asked after the read, so the delay belongs to the frame just decoded.
        out->delaysMs.push_back(NormalDelay(reader.nextImageDelay()));
        if (!reader.supportsAnimation()) break;
    }
    // Qt counts repeats after the first showing; -1 is forever.
    out->loops = loops < 0 ? 0 : loops + 1;
    return !out->frames.empty();
}

}  // namespace SOUI
