/*
 * Makes a picture of text: Render turns the source into wide text, an archive by listing it and
 * anything else by decoding its head, and RenderTextToBitmap paints that on white and copies it
 * into the caller's PreviewImage. DrawWholeLines wraps each paragraph and stops when the box is
 * full. Text that comes out empty makes Render fail, while RenderTextToBitmap called directly
 * paints a blank picture for it.
 */
#include "app/preview/TextPreviewRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "app/preview/ArchiveListing.h"
#include "app/preview/PreviewPicture.h"
#include "soui/SRender.h"
#include "text/TextDecode.h"

namespace preview {

bool CTextPreviewRenderer::Render(const PreviewSource& source, const std::vector<uint8_t>& bytes,
                                  const int32_t size[2], PreviewImage& out) {
    out.Clear();
    if (!CanRender(int32_t(source.type)) || size[0] <= 0 || size[1] <= 0) return false;
    std::wstring text;
    if (source.type == previewtype::kZip) {
        if (!ListZipArchive(bytes, text)) text.clear();
    } else if (source.type == previewtype::kRar) {
        if (!ListRarArchive(bytes, text)) text.clear();
    } else {
        // Only the first kMaxDrawnTextChars characters are drawn: at most four bytes each, after a
        // byte-order mark of at most three. Decoding no more keeps a 64 MiB text from taking four
        // times that as wide text.
        const size_t prefix = std::min(bytes.size(), 3 + 4 * kMaxDrawnTextChars);
        text = DecodeTextBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(prefix)));
    }
    if (text.empty() || !RenderTextToBitmap(text, size, out)) return false;
    // Set after drawing, since RenderTextToBitmap clears the picture first; archive listings are
    // marked as text too.
    out.format = previewtype::kTxt;
    return true;
}

}  // namespace preview

namespace {

constexpr QRgb kTextColour = 0xFF373F48;
constexpr int kMargin = 4;
constexpr int kPixelSize = 11;

// Draws the text's lines from the top of `box` while whole lines fit; the last drawn line ends in an
// ellipsis when text is left over.
void DrawWholeLines(QPainter& painter, const QString& text, const QRectF& box) {
    const QFontMetricsF metrics(painter.font());
    qreal y = box.top();
    const QStringList paragraphs = text.split(QChar('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QString paragraph = paragraphs[p];
        // Splitting at the line feed leaves the carriage return of a CRLF ending on the paragraph.
        if (paragraph.endsWith(QChar('\r'))) paragraph.chop(1);
        QTextLayout layout(paragraph, painter.font());
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // The width of one line decides where the next one starts, so it must be set before
        // createLine is called again. An empty paragraph still gives one line, which keeps blank
        // lines in the picture.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(box.width());
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (y + line.height() > box.bottom()) return;
            const bool more = i + 1 < layout.lineCount() || p + 1 < paragraphs.size();
            if (more && y + 2 * line.height() > box.bottom()) {
                const QString rest = paragraph.mid(line.textStart()) + QStringLiteral(" ");
                painter.drawText(QPointF(box.left(), y + metrics.ascent()),
                                 metrics.elidedText(rest, Qt::ElideRight, box.width()));
                return;
            }
            line.draw(&painter, QPointF(box.left() - line.x(), y - line.y()));
            y += line.height();
        }
    }
}

}  // namespace

bool RenderTextToBitmap(const std::wstring& text, const int32_t size[2], PreviewImage& out) {
    out.Clear();
    if (size[0] <= 0 || size[1] <= 0) return false;
    QImage bitmap(size[0], size[1], QImage::Format_ARGB32);
    if (bitmap.isNull()) return false;
    bitmap.fill(0xFFFFFFFF);
    {
        SOUI::InstallFontSubstitutions();
        // The block ends the painter before CopyToPreview reads the bitmap.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(QStringLiteral("Microsoft YaHei"));
        font.setPixelSize(kPixelSize);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(kTextColour));
        // A side of 8 or less gives a box 1 wide or high, not an empty or negative one.
        const QRectF box(kMargin, kMargin, size[0] > 2 * kMargin ? size[0] - 2 * kMargin : 1,
                         size[1] > 2 * kMargin ? size[1] - 2 * kMargin : 1);
        // Archive listings arrive here at full length, so the limit is applied to the text as
        // well.
        const std::wstring shown = text.substr(0, kMaxDrawnTextChars);
        DrawWholeLines(painter, QString::fromStdWString(shown), box);
    }
    return CopyToPreview(bitmap, 0, out);
}
