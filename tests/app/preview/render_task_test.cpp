// The preview dialog's background render: results name their file, stale ones are dropped, and only
// Office documents depend on the Office preview program.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "PreviewTestMedia.h"
#include "app/preview/PreviewRenderTask.h"
#include "app/preview/UiEnginePreviewRenderer.h"

namespace {

std::shared_ptr<const std::vector<uint8_t>> Bytes(std::vector<uint8_t> bytes) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

PreviewRenderRequest Request(uint64_t serial, int32_t type, std::vector<uint8_t> bytes) {
    PreviewRenderRequest r;
    r.serial = serial;
    r.type = type;
    r.size = bytes.size();
    r.bytes = Bytes(std::move(bytes));
    return r;
}

TEST(RenderTask, AResultIsTakenOnlyForTheFileItWasStartedFor) {
    std::atomic<uint64_t> told{0};
    std::thread::id worker;
    const auto notify = [&](uint64_t serial) {
        worker = std::this_thread::get_id();
        told = serial;
    };
    // After what its notice writes: the last render still runs while the task ends.
    PreviewRenderTask task("");
    const std::vector<uint8_t> png = EncodePicture(SolidPicture(200, 100, 0xFF00FF00), "PNG");
    ASSERT_TRUE(task.Start(Request(1, 44, png), notify));
    EXPECT_FALSE(task.Start(Request(2, 44, png), notify));  // one at a time
    task.Wait();
    EXPECT_FALSE(task.Pending());
    EXPECT_EQ(told, 1u);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(task.Take(2), nullptr);  // the dialog moved on: the result of file 1 is dropped
    EXPECT_EQ(task.Take(1), nullptr);

    ASSERT_TRUE(task.Start(Request(2, 44, png), notify));
    task.Wait();
    auto result = task.Take(2);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->image, nullptr);
    EXPECT_EQ(result->image->width, 788);  // 200 x 100 fitted into 806 x 394
    EXPECT_EQ(result->image->height, 394);
    EXPECT_EQ(result->image->format, 44);

    // A result nobody takes is freed with the task.
    ASSERT_TRUE(task.Start(Request(3, 44, png), notify));
}

TEST(RenderTask, OnlyOfficeDocumentsWaitOnTheOfficeProgram) {
    std::ifstream in("tests/fixtures/pdf/page.pdf", std::ios::binary);
    const std::vector<uint8_t> pdf((std::istreambuf_iterator<char>(in)), {});
    // No Office preview program here at all.
    preview::CUiEnginePreviewRenderer outside("");
    const PreviewRenderResult document = RenderForDialog(Request(1, 37, {'P', 'K', 3, 4}), "", outside);
    EXPECT_EQ(document.image, nullptr);
    EXPECT_TRUE(document.officeUnusable);
    EXPECT_EQ(document.officeProbe, kOfficeHelperNotStarted);

    const PreviewRenderResult page = RenderForDialog(Request(2, 40, pdf), "", outside);
    ASSERT_NE(page.image, nullptr);
    EXPECT_FALSE(page.officeUnusable);
    EXPECT_EQ(page.image->width, 806);
    EXPECT_EQ(page.image->format, 40);

    const PreviewRenderResult broken = RenderForDialog(Request(3, 46, {0xFF, 0xD8, 0xFF, 0}), "", outside);
    EXPECT_EQ(broken.image, nullptr);
    EXPECT_FALSE(broken.officeUnusable);
    EXPECT_EQ(RenderForDialog(Request(4, 161, {'a'}), "", outside).image,
              nullptr);  // text is not rendered here
}

}  // namespace
