// The Office preview program and its pipe protocol: the protocol's bounds on a socket pair, the program's
// probe and arguments, and real conversions through LibreOffice (skipped where it is not installed).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/LocalSocket.h"
#include "ipc/NamedPipeServer.h"
#include "officepreview/OfficePreviewProtocol.h"
#include "process/ChildProcess.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using namespace officepreview;
using Clock = std::chrono::steady_clock;

// The two ends of a local stream, closed with the object.
struct SocketPair {
    int program = -1, helper = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) program = fds[0], helper = fds[1];
    }
    ~SocketPair() {
        ipc::CloseFd(program);
        ipc::CloseFd(helper);
    }
};

void WriteU32(int fd, uint32_t value) {
    ASSERT_TRUE(ipc::WriteAll(fd, &value, 4, 1s));
}

TEST(OfficePreviewProtocol, ReplyLengthsAreBoundedBeforeAnythingIsAllocated) {
    struct Case {
        const char* name;
        int32_t length;
        bool accepted;
    };
    const Case cases[] = {
        {"a picture", 3, true},
        {"exactly 64 MiB", kMaxPictureBytes, true},
        {"failure", 0, false},
        {"negative", -5, false},
        {"one byte over 64 MiB", kMaxPictureBytes + 1, false},
        {"2 GiB", 0x7fffffff, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        // The helper side writes the length and, for an accepted one, the picture, from a thread (the
        // socket holds less than 64 MiB).
        std::thread helper([&] {
            WriteU32(pair.helper, static_cast<uint32_t>(c.length));
            if (c.accepted) {
                std::vector<uint8_t> bytes(static_cast<size_t>(c.length), 0x42);
                EXPECT_TRUE(ipc::WriteAll(pair.helper, bytes.data(), bytes.size(), 10s));
            }
        });
        std::vector<uint8_t> picture{1, 2, 3};
        const auto start = Clock::now();
        EXPECT_EQ(ReadReply(pair.program, picture, 5s), c.accepted);
        EXPECT_EQ(picture.size(), c.accepted ? static_cast<size_t>(c.length) : 0u);
        if (!c.accepted) {
            EXPECT_LT(Clock::now() - start, 2s);  // refused at once, no waiting for data
        }
        helper.join();
    }
}

TEST(OfficePreviewProtocol, AReplyCutShortOrLateFails) {
    SocketPair late;
    std::vector<uint8_t> picture;
    EXPECT_FALSE(ReadReply(late.program, picture, 100ms));  // nothing comes
    SocketPair cut;
    WriteU32(cut.helper, 10);
    ASSERT_TRUE(ipc::WriteAll(cut.helper, "abc", 3, 1s));
    ipc::CloseFd(cut.helper);
    EXPECT_FALSE(ReadReply(cut.program, picture, 1s));
    EXPECT_TRUE(picture.empty());
}

TEST(OfficePreviewProtocol, RequestsTravelWholeAndOutOfBoundLengthsAreRefused) {
    {
        SocketPair pair;
        const std::vector<uint8_t> document{'P', 'K', 3, 4, 0, 9};
        ASSERT_TRUE(WriteRequest(pair.program, kPptx, document, 1s));
        Request request;
        ASSERT_EQ(ReadRequest(pair.helper, request, 1s), ReadResult::Ok);
        EXPECT_EQ(request.code, kPptx);
        EXPECT_EQ(request.document, document);
        ipc::CloseFd(pair.program);
        EXPECT_EQ(ReadRequest(pair.helper, request, 1s), ReadResult::Ended);
    }
    struct Case {
        const char* name;
        uint32_t length;
    };
    for (const Case& c : {Case{"no document", 4}, Case{"shorter than the code", 2},
                          Case{"a document over 64 MiB", kMaxDocumentBytes + 5}, Case{"4 GiB", 0xffffffff}}) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        WriteU32(pair.program, c.length);
        WriteU32(pair.program, kDocx);
        Request request;
        EXPECT_EQ(ReadRequest(pair.helper, request, 1s), ReadResult::Refused);
        EXPECT_TRUE(request.document.empty());
    }
    SocketPair cut;
    WriteU32(cut.program, 104);
    WriteU32(cut.program, kDocx);
    ipc::CloseFd(cut.program);
    Request request;
    EXPECT_EQ(ReadRequest(cut.helper, request, 1s), ReadResult::Refused);

    SocketPair pair;
    EXPECT_FALSE(WriteRequest(pair.program, kDoc, {}, 1s));
    EXPECT_FALSE(WriteRequest(pair.program, kDoc, std::vector<uint8_t>(kMaxDocumentBytes + 1), 1s));
}

TEST(OfficePreviewProtocol, FailuresAndOverLongPicturesAreSentAsFailures) {
    for (size_t size : {size_t{0}, static_cast<size_t>(kMaxPictureBytes) + 1}) {
        SocketPair pair;
        ASSERT_TRUE(WriteReply(pair.helper, std::vector<uint8_t>(size, 7)));
        ipc::CloseFd(pair.helper);
        int32_t length = -1;
        ASSERT_TRUE(ipc::ReadAll(pair.program, &length, 4, 1s));
        EXPECT_EQ(length, 0);
        char more;
        EXPECT_FALSE(ipc::ReadAll(pair.program, &more, 1, 1s));  // nothing follows
    }
}

// ---- the program itself

uint32_t RunProgram(const std::vector<std::wstring>& arguments) {
    CChildProcess program;
    EXPECT_EQ(program.Launch(L"" OFFICE_PREVIEW, arguments), CChildProcess::kStarted);
    uint32_t code = 0;
    EXPECT_TRUE(program.WaitFor(10s, &code));
    return code;
}

// The search path of this process for the life of the object.
class SearchPath {
public:
    explicit SearchPath(const char* path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path, 1);
    }
    ~SearchPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

bool LibreOfficeInstalled() {
    return RunProgram({}) == 0;
}

TEST(OfficePreView, ProbeSaysWhetherLibreOfficeIsThere) {
    {
        SearchPath none("/nonexistent");
        EXPECT_EQ(RunProgram({}), kUnusableExitStatus);
        EXPECT_EQ(RunProgram({L"-i", L"1700000000_1"}), kUnusableExitStatus);
    }
    if (!LibreOfficeInstalled())
        GTEST_SKIP() << "LibreOffice is not installed (soffice is not on the search path)";
    EXPECT_EQ(RunProgram({}), 0u);
}

TEST(OfficePreView, EndsAtOnceWithoutAPipeOrWithArgumentsItDoesNotKnow) {
    if (!LibreOfficeInstalled())
        GTEST_SKIP() << "LibreOffice is not installed (soffice is not on the search path)";
    EXPECT_EQ(RunProgram({L"-i", L"1_999999"}), 3u);  // nobody listens there
    EXPECT_EQ(RunProgram({L"-i", L"../x"}), 2u);
}

// The program run as the preview runs it: a pipe of a fresh name, the program started with its id.
class Helper {
public:
    Helper() {
        static std::atomic<int> counter{1};
        id_ = std::to_wstring(getpid()) + L"_" + std::to_wstring(counter++);
        server_->Create((L"\\\\.\\pipe\\" + id_).c_str());
        EXPECT_EQ(process_.Launch(L"" OFFICE_PREVIEW, {L"-i", id_}), CChildProcess::kStarted);
        fd_ = server_->WaitForClient(5000);
    }
    int Fd() const { return fd_; }
    // Closing its pipe ends the program.
    uint32_t Close() {
        server_.reset();
        uint32_t code = 99;
        EXPECT_TRUE(process_.WaitFor(10s, &code));
        return code;
    }

private:
    std::wstring id_;
    std::unique_ptr<CNamedPipeServer> server_ = std::make_unique<CNamedPipeServer>();
    CChildProcess process_;
    int fd_ = -1;
};

std::vector<uint8_t> OfficeFixture(const std::string& name) {
    std::ifstream in("tests/fixtures/office/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Converts a fixture; the picture decoded.
QImage Convert(Helper& helper, const std::string& fixture, uint32_t code) {
    const auto document = OfficeFixture(fixture);
    EXPECT_FALSE(document.empty());
    EXPECT_TRUE(WriteRequest(helper.Fd(), code, document, 5s));
    std::vector<uint8_t> picture;
    EXPECT_TRUE(ReadReply(helper.Fd(), picture, kConversionTimeLimit + 10s));
    return QImage::fromData(picture.data(), static_cast<int>(picture.size()));
}

bool HasInk(const QImage& image) {
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qGray(image.pixel(x, y)) < 128) return true;
    return false;
}

struct Document {
    const char* fixture;
    uint32_t code;
    bool portrait;  // a page of A4 or Letter; else a slide, wider than high
};

class OfficePreViewConversion : public testing::TestWithParam<Document> {};

TEST_P(OfficePreViewConversion, DrawsTheFirstPageAndKeepsServing) {
    if (!LibreOfficeInstalled())
        GTEST_SKIP() << "LibreOffice is not installed (soffice is not on the search path)";
    const Document& d = GetParam();
    Helper helper;
    ASSERT_GE(helper.Fd(), 0);
    // A code that names no Office format fails that request only.
    ASSERT_TRUE(WriteRequest(helper.Fd(), 9, OfficeFixture(d.fixture), 5s));
    std::vector<uint8_t> picture;
    EXPECT_FALSE(ReadReply(helper.Fd(), picture, 10s));

    const QImage page = Convert(helper, d.fixture, d.code);
    ASSERT_FALSE(page.isNull());
    if (d.portrait) {  // A4 (794 x 1123) or Letter (816 x 1056) at 96 dots per inch
        EXPECT_NEAR(page.width(), 805, 15);
        EXPECT_NEAR(page.height(), 1090, 40);
    } else {
        EXPECT_GT(page.width(), page.height());
    }
    EXPECT_TRUE(HasInk(page));
    EXPECT_EQ(helper.Close(), 0u);
}

// The LibreOffice processes whose command line names `text` (the profile's folder).
std::vector<int> ProcessesNaming(const std::string& text) {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Through the stream, which turns a read that fails as the process goes (ESRCH) into no text.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::ostringstream whole;
        whole << in.rdbuf();
        const std::string line = std::move(whole).str();
        if (line.find(text) != std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

// A data folder of the test's own for the programs it starts (LibreOffice's profile goes there).
class DataHome {
public:
    DataHome() { setenv("XDG_DATA_HOME", folder_.Path().c_str(), 1); }
    ~DataHome() { unsetenv("XDG_DATA_HOME"); }
    const std::string& Path() const { return folder_.Path(); }

private:
    TempFolder folder_;
};

bool NoneLeftWithin(const std::string& text, std::chrono::seconds wait) {
    for (const auto until = Clock::now() + wait; Clock::now() < until; std::this_thread::sleep_for(100ms))
        if (ProcessesNaming(text).empty()) return true;
    return ProcessesNaming(text).empty();
}

TEST(OfficePreView, OneLibreOfficeServesEveryConversionAndEndsWithTheProgram) {
    if (!LibreOfficeInstalled())
        GTEST_SKIP() << "LibreOffice is not installed (soffice is not on the search path)";
    DataHome data;
    {
        Helper helper;
        ASSERT_GE(helper.Fd(), 0);
        const auto first = Clock::now();
        EXPECT_FALSE(Convert(helper, "memo.docx", kDocx).isNull());
        const auto second = Clock::now();
        const std::vector<int> kept = ProcessesNaming(data.Path());
        EXPECT_FALSE(kept.empty());
        EXPECT_FALSE(Convert(helper, "budget.xlsx", kXlsx).isNull());
        const auto done = Clock::now();
        EXPECT_EQ(ProcessesNaming(data.Path()), kept);  // the same instance, not a new one
        RecordProperty("first_conversion_ms",
                       int(std::chrono::duration_cast<std::chrono::milliseconds>(second - first).count()));
        RecordProperty("second_conversion_ms",
                       int(std::chrono::duration_cast<std::chrono::milliseconds>(done - second).count()));
        EXPECT_TRUE(std::filesystem::is_directory(data.Path() + "/Corvane/OfficePreView/profile-1/user"));
        // A second program at the same time converts through an instance of its own.
        Helper other;
        ASSERT_GE(other.Fd(), 0);
        EXPECT_FALSE(Convert(other, "memo.docx", kDocx).isNull());
        EXPECT_TRUE(std::filesystem::is_directory(data.Path() + "/Corvane/OfficePreView/profile-2/user"));
        EXPECT_EQ(other.Close(), 0u);
        EXPECT_EQ(helper.Close(), 0u);
        EXPECT_TRUE(NoneLeftWithin(data.Path(), 5s));
    }
    // The program leaving in the middle of a conversion ends the conversion and the instance.
    Helper helper;
    ASSERT_GE(helper.Fd(), 0);
    ASSERT_TRUE(WriteRequest(helper.Fd(), kPptx, OfficeFixture("slides.pptx"), 5s));
    std::this_thread::sleep_for(300ms);
    helper.Close();
    EXPECT_TRUE(NoneLeftWithin(data.Path(), 5s));
}

INSTANTIATE_TEST_SUITE_P(Documents, OfficePreViewConversion,
                         testing::Values(Document{"memo.docx", kDocx, true},
                                         Document{"budget.xlsx", kXlsx, true},
                                         Document{"slides.pptx", kPptx, false}),
                         [](const testing::TestParamInfo<Document>& info) {
                             const std::string name = info.param.fixture;
                             return name.substr(name.find('.') + 1);
                         });

}  // namespace
