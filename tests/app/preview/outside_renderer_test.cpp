// PDF pages, video pictures and Office documents drawn through the components behind them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "../../platform/player/MediaMaker.h"
#include "PreviewTestMedia.h"
#include "app/preview/UiEnginePreviewRenderer.h"

namespace {

// Renders generated PDFs and videos and stored Office fixtures into a 104 x 104 box, then checks
// size, format and a few pixels on either side of the expected edges. GreenAt is enough for that,
// since the pictures are grey or black on white. The tests that need LibreOffice first ask
// ProbeOfficeHelper and skip themselves when it is not usable. The last one also follows processes
// through /proc, to see that killing the owner ends everything started below it. Fixture paths are
// relative to the directory the test runs in.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An A4 page, black all over but for its margin.
std::vector<uint8_t> MakePdf() {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        // The writer's width and height cover the area inside the margins, and the painter's
        // origin is that area's corner, so the margins stay white.
        painter.fillRect(QRect(0, 0, writer.width(), writer.height()), Qt::black);
    }
    return std::vector<uint8_t>(data.begin(), data.end());
}

uint8_t GreenAt(const PreviewImage& image, int x, int y) {
    // Pixels take four bytes with green as the second, so this index holds whether blue or red
    // comes first.
    return image.pixels[size_t(y) * image.stride + x * 4 + 1];
}

const int32_t kBox[2] = {104, 104};

TEST(PdfRender, TheFirstPageFillsTheBoxHeightBetweenWhiteBars) {
    preview::CUiEnginePreviewRenderer renderer("");
    PreviewImage out;
    ASSERT_TRUE(renderer.Render({40, 0, 0, L"a.pdf"}, MakePdf(), kBox, out));
    EXPECT_EQ(out.format, 40);
    EXPECT_EQ(out.width, 104);
    EXPECT_EQ(out.height, 104);
    // 104 x 210 / 297 is 73.5, rounded to 74, and (104 - 74) / 2 leaves 15 columns on each side.
    // Column 2 lies in the left bar and column 52 on the page.
    EXPECT_EQ(GreenAt(out, 2, 52), 0xFF);  // A4 at this height is 74 wide: white bars of 15
    EXPECT_LT(GreenAt(out, 52, 52), 0x40);
}

TEST(PdfRender, LockedDamagedAndEmptyDocumentsFail) {
    std::vector<uint8_t> damaged = MakePdf();
    // The cut removes the cross-reference table and trailer at the end of the file, and the next
    // line overwrites the header, so a reader finds neither end intact.
    damaged.resize(damaged.size() / 3);
    std::fill(damaged.begin(), damaged.begin() + 8, 'x');
    PreviewImage out;
    EXPECT_FALSE(RenderPdfFirstPage(ReadFile("tests/fixtures/pdf/locked.pdf"), kBox, out));
    EXPECT_FALSE(RenderPdfFirstPage(damaged, kBox, out));
    EXPECT_FALSE(RenderPdfFirstPage({}, kBox, out));
    EXPECT_FALSE(out.IsValid());
}

TEST(VideoRender, TheFirstPictureIsCentredInTheBoxAndSoundAloneFails) {
    MediaSpec video;
    video.container = "mp4";
    video.frames = 5;  // 64 x 48, first frame dark grey
    preview::CUiEnginePreviewRenderer renderer("");
    PreviewImage out;
    ASSERT_TRUE(renderer.Render({67, 0, 0, L"a.mov"}, MakeMedia(video), kBox, out));
    // The picture is marked 72 although the request said 67, unlike the PDF picture above, which
    // keeps the type of its request.
    EXPECT_EQ(out.format, 72);
    EXPECT_EQ(out.width, 104);
    EXPECT_EQ(out.height, 104);
    // 64 x 48 grows by 104 / 64 = 1.625 to 104 x 78, leaving (104 - 78) / 2 = 13 white rows above
    // and below. The picture covers rows 13 to 90, and both edges are checked from either side.
    EXPECT_EQ(GreenAt(out, 52, 12), 0xFF);  // 104 x 78 from row 13
    EXPECT_LT(GreenAt(out, 52, 13), 0x80);
    EXPECT_LT(GreenAt(out, 52, 90), 0x80);
    EXPECT_EQ(GreenAt(out, 52, 91), 0xFF);

    MediaSpec sound;
    sound.container = "mp3";
    sound.seconds = 0.5;
    sound.audioCodec = AV_CODEC_ID_MP3;
    EXPECT_FALSE(renderer.Render({72, 0, 0, L"a.mp4"}, MakeMedia(sound), kBox, out));
    EXPECT_FALSE(renderer.Render({72, 0, 0, L"a.mp4"}, {1, 2, 3, 4}, kBox, out));
}

TEST(OfficeRender, DocumentTypesMapToTheirCodes) {
    const std::pair<int32_t, int32_t> cases[] = {{36, 0}, {37, 1}, {87, 2},  {38, 3},
                                                 {90, 4}, {89, 5}, {40, -1}, {161, -1}};
    for (auto [type, code] : cases) EXPECT_EQ(OfficeCodeOfType(type), code) << type;
    preview::CUiEnginePreviewRenderer renderer("");
    // Type 38 has a code and is still turned down here, while 37 is accepted even with an empty
    // program path, so having a code does not decide CanRender's answer.
    EXPECT_FALSE(renderer.CanRender(38));
    EXPECT_TRUE(renderer.CanRender(37));
}

TEST(OfficeRender, ADocumentIsDrawnThroughTheOfficeProgramAndLibreOffice) {
    if (ProbeOfficeHelper(OFFICE_PREVIEW) != kOfficeHelperUsable)
        GTEST_SKIP() << "LibreOffice is not installed (the Office preview program says it cannot work here)";
    preview::CUiEnginePreviewRenderer renderer(OFFICE_PREVIEW);
    const struct {
        const char* fixture;
        int32_t type;
    } documents[] = {{"memo.docx", 37}, {"budget.xlsx", 38}, {"slides.pptx", 89}};
    for (const auto& d : documents) {
        PreviewImage out;
        ASSERT_TRUE(renderer.Render({uint32_t(d.type), 0, 0, L"doc"},
                                    ReadFile(std::string("tests/fixtures/office/") + d.fixture), kBox, out))
            << d.fixture;
        EXPECT_EQ(out.format, 46);
        EXPECT_TRUE(out.IsValid());
        // A blank page would also be a valid image, so some drawn pixels are required as well.
        EXPECT_GT(CountNonWhite(out.pixels, out.width, out.height, out.stride), 20) << d.fixture;
    }
}

// The process's parent and state from /proc; state 0 when it is gone.
std::pair<pid_t, char> ParentAndState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::ostringstream whole;
    whole << in.rdbuf();  // a read that fails as the process goes (ESRCH) is no text, not a throw
    const std::string stat = std::move(whole).str();
    // The program name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is searched for. In "12 (a b) S 7" it is at index 7, the state at 9 and the parent at 11.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) return {0, 0};
    return {pid_t(std::atoi(stat.c_str() + close + 4)), stat[close + 2]};
}

bool Running(pid_t pid) {
    const char state = ParentAndState(pid).second;
    // A zombie has ended and merely waits to be reaped, which for an orphan is up to the process
    // that adopts it, so it does not count as running.
    return state != 0 && state != 'Z';
}

// `root` and every process below it.
std::set<pid_t> ProcessTree(pid_t root) {
    std::set<pid_t> tree{root};
    // /proc is not listed by parentage, so a child can come up before its parent has joined the
    // tree. Passes repeat until one adds nothing.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            // Entries that are not processes, such as "self", turn into 0 and are skipped below.
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            if (pid > 0 && !tree.count(pid) && tree.count(ParentAndState(pid).first))
                grew = tree.insert(pid).second;
        }
    }
    return tree;
}

// A program killed outright has no say: the Office preview program it started, and the LibreOffice
// that one keeps, see it gone and end.
TEST(OfficeRender, AProgramKilledOutrightLeavesNoOfficeProgramOrLibreOfficeRunning) {
    if (ProbeOfficeHelper(OFFICE_PREVIEW) != kOfficeHelperUsable)
        GTEST_SKIP() << "LibreOffice is not installed (the Office preview program says it cannot work here)";
    const std::vector<uint8_t> docx = ReadFile("tests/fixtures/office/memo.docx");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        close(report[0]);
        OfficePreviewHelper helper(OFFICE_PREVIEW);
        std::vector<uint8_t> picture;
        // A failed conversion is reported as -1, so the test fails on the value instead of waiting
        // for one.
        const int pid = helper.Convert(OfficeCodeOfType(37), docx, picture) ? helper.RunningPid() : -1;
        if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
        // Keeps the helper alive, its destructor not run, until the kill arrives.
        pause();
        _exit(0);
    }
    // With the test's own write end still open, read could never see the end of the pipe if the
    // child died before writing.
    close(report[1]);
    int office = -1;
    ASSERT_EQ(read(report[0], &office, sizeof office), ssize_t(sizeof office));
    close(report[0]);
    ASSERT_GT(office, 0);
    // Taken before the kill, because orphans get a new parent and could no longer be found below
    // the program.
    const std::set<pid_t> left = ProcessTree(office);
    ASSERT_GT(left.size(), 1u) << "LibreOffice kept";

    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto running = [&] {
        for (pid_t pid : left)
            if (Running(pid)) return true;
        return false;
    };
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (pid_t pid : left) {
        EXPECT_FALSE(Running(pid)) << pid;
        // Whatever outlived the deadline is ended here, so a failed test leaves no LibreOffice
        // behind.
        if (Running(pid)) kill(pid, SIGKILL);
    }
}

}  // namespace
