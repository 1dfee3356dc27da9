// Thumbnails of 1,000 JPEG photos (640 x 480) at 104 x 104: through the preview's renderer registry
// (read through a node source, decoded, fitted on white, cached) against plain Qt decoding and smooth
// scaling of the same bytes. The cache is emptied before each pass, so every pass draws every file.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <map>
#include <vector>

#include "app/preview/PreviewRendererRegistry.h"

namespace {

// Also the number of node ids the passes ask for, 0 to 999, so it must match the length of the
// vector that Photos() fills.
constexpr int kFiles = 1000;

// The JPEGs are made on the first call and held for the rest of the process, so both sides decode
// identical bytes. The hue pair repeats after 360 photos and the ellipse's position after 200, the
// two together only after 1,800, so no two of the 1,000 are drawn from the same values.
const std::vector<std::vector<uint8_t>>& Photos() {
    static const std::vector<std::vector<uint8_t>> photos = [] {
        std::vector<std::vector<uint8_t>> out;
        QImage image(640, 480, QImage::Format_RGB32);
        for (int i = 0; i < kFiles; ++i) {
            QPainter painter(&image);
            QLinearGradient gradient(0, 0, 640, 480);
            // Photo 100 runs from hue 100 to hue 340 (700 % 360); the modulo keeps both within the
            // 0 to 359 that fromHsv accepts.
            gradient.setColorAt(0, QColor::fromHsv(i % 360, 200, 220));
            gradient.setColorAt(1, QColor::fromHsv((i * 7) % 360, 180, 60));
            painter.fillRect(image.rect(), gradient);
            painter.drawEllipse(100 + i % 200, 80, 200, 200);
            // The painter has to let go of the image before it is saved, and before the next round
            // opens a new painter on the same image.
            painter.end();
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPG", 85);
            out.emplace_back(data.begin(), data.end());
        }
        return out;
    }();
    return photos;
}

class PhotoSource : public IPreviewNodeSource {
public:
    uint64_t ScanId() const override { return 1; }
    bool GetNodeInfo(uint64_t, uint32_t node, PreviewNodeInfo& out) const override {
        if (node >= Photos().size()) return false;
        out = {46, 0, Photos()[node].size(), false, L"photo.jpg"};
        return true;
    }
    bool OpenPartReader(uint64_t) override { return true; }
    uint32_t ReadNodeData(uint64_t, uint32_t node, void* buffer, uint64_t, uint32_t length) override {
        const auto& bytes = Photos()[node];
        // A request longer than the photo is cut to its size, and the count returned tells the
        // caller how much of the buffer was filled.
        const uint32_t n = std::min<uint32_t>(length, uint32_t(bytes.size()));
        std::copy_n(bytes.begin(), n, static_cast<uint8_t*>(buffer));
        return n;
    }
    void ClosePartReader(uint64_t) override {}
};

void BM_RegistryThumbnails(benchmark::State& state) {
    // Builds the photos before the timed loop, so that drawing and encoding them is not counted as
    // thumbnail work.
    Photos();
    PhotoSource source;
    PreviewRendererRegistry registry;
    const int32_t size[2] = {104, 104};
    for (auto _ : state) {
        // Emptying the cache happens inside the timed loop, so its cost is part of the pass.
        registry.ClearCache();
        for (uint32_t node = 0; node < kFiles; ++node) {
            PreviewImage out;
            benchmark::DoNotOptimize(registry.RenderNode(source, 0, node, size, out));
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_PlainQtThumbnails(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& bytes : Photos()) {
            const QImage image = QImage::fromData(bytes.data(), int(bytes.size()));
            // Keeping the proportions makes 640 x 480 into 104 x 78; no white square is filled
            // around it here.
            benchmark::DoNotOptimize(image.scaled(104, 104, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// Reading every thumbnail again from the registry's cache.
void BM_RegistryCachedThumbnails(benchmark::State& state) {
    PhotoSource source;
    PreviewRendererRegistry registry;
    const int32_t size[2] = {104, 104};
    PreviewImage out;
    // The untimed first pass fills this registry's own cache. The timed loop has to ask for the
    // same nodes at the same size, or it would measure drawing again.
    for (uint32_t node = 0; node < kFiles; ++node) registry.RenderNode(source, 0, node, size, out);
    for (auto _ : state)
        for (uint32_t node = 0; node < kFiles; ++node)
            benchmark::DoNotOptimize(registry.RenderNode(source, 0, node, size, out));
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_PlainQtThumbnails)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RegistryThumbnails)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RegistryCachedThumbnails)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before the application object is made, since its constructor picks the
    // platform plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Qt has already taken its own options out of argv, and the benchmark library now takes out
    // the ones it knows.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
