// The image control against a server on the loopback address: pictures from web addresses (also
// redirected), cut to a circle at the wanted size; failing, slow and non-picture answers leaving the
// skin; retries; loading once per address; a new address or the control's end cancelling a load; local
// files only from the program itself; and the loaded-picture message that cannot reach a dead control.
#include <QImage>
#include <filesystem>

#include "PictureFixtures.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "app/ui/controls/SImageWndEx.h"
#include "platform/qt/Pump.h"

using namespace SOUI;
using S = LoopbackHttpServer;

namespace {

// A host that passes the loaded-picture message on, as the program's windows do.
class ImageHost : public SHostWnd {
public:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
        if (msg == UM_IMAGE_LOADED) {
            ++loaded;
            forwarded += SImageWndEx::ForwardImageLoaded(lp) ? 1 : 0;
            result = 0;
            return true;
        }
        return SHostWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
    }
    int loaded = 0, forwarded = 0;
};

class ImageWndExTest : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        res_->Add(L"PNG", L"HEAD_SKIN", EncodePng(Solid(30, 30, QColor(128, 128, 128))));
        pugi::xml_document skins;
        skins.load_string(R"(<skin><imglist name="gs_icon_wechat" src="png:head_skin"/></skin>)");
        app_->GetSkinPool().LoadSkins(skins.child("skin"));
        picture_ = EncodePng(Solid(60, 60, QColor(220, 30, 30)));
        srv_.Set("/head.png", S::Answer(200, "image/png", picture_));
        srv_.Set("/moved", S::Redirect("/head.png"));
    }
    SImageWndEx* Make(const std::string& attrs, int scale = 100) {
        host_ = MakeHost<ImageHost>(
            R"(<SOUI width="50" height="50"><root colorBkgnd="#FFFFFF">
                 <imgex name="img_head" pos="10,10,@30,@30" skin="gs_icon_wechat" filter="high" )" +
                attrs + "/></root></SOUI>",
            true, scale);
        auto* w = dynamic_cast<SImageWndEx*>(host_->FindChildByName(L"img_head"));
        EXPECT_NE(w, nullptr);
        return w;
    }
    bool WaitLoaded(int count = 1) {
        return PumpUntil([&] { return host_->loaded >= count; }, 20000);
    }
    std::string Url(const char* path) { return srv_.Url(path); }
    static SStringW W(const std::string& s) { return Utf8ToW(s); }

    S srv_;
    std::string picture_;
    ImageHost* host_ = nullptr;
};

TEST_F(ImageWndExTest, LoadsAWebPictureCutToACircle) {
    SImageWndEx* w = Make(R"(shape="circle")");
    w->SetUrl(W(Url("/moved")));  // redirected to the picture
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(host_->forwarded, 1);
    IBitmapPtr pic = w->GetSlot()->GetBitmap();
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->Size(), CSize(30, 30));  // cut at the wanted size: the skin's
    EXPECT_EQ(qAlpha(pic->image().pixel(0, 0)), 0);
    EXPECT_TRUE(w->GetSlot()->HasState(CASyncBitmap::kLoaded));

    QImage img = host_->RenderToImage();
    EXPECT_EQ(img.pixelColor(25, 25), QColor(220, 30, 30));
    EXPECT_EQ(img.pixelColor(10, 10), QColor(128, 128, 128));  // the square skin shows at the corner
    // With the window clipped to the shape the skin is cut too.
    w->SetAttribute(L"wndShapeChange", L"1");
    img = host_->RenderToImage();
    EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::white));
    img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/imgex_circle_loaded.png"));

    // Clearing the address shows the skin at once.
    w->SetUrl(L"");
    EXPECT_EQ(w->GetSlot()->GetBitmap(), nullptr);
}

TEST_F(ImageWndExTest, FailedLoadsLeaveTheSkinAfterEveryAttempt) {
    srv_.Set("/page", S::Answer(200, "text/html", "<html>not a picture</html>"));
    srv_.Set("/broken", S::Answer(500, "text/html", "<html>oops</html>"));
    srv_.Set("/slow", S::Answer(200, "image/png", picture_, 3000));
    struct Case {
        const char* path;
        const char* attrs;
        int requests;
    } cases[] = {
        {"/page", "", 3},
        {"/broken", R"(url_retries="2")", 2},
        {"/slow", R"(url_torecv="150" url_retries="2")", 2},  // each attempt gives up at its time-out
        {"/head.png", R"(url_retries="0")", 0},
    };
    for (const Case& c : cases) {
        SImageWndEx* w = Make(c.attrs);
        w->SetUrl(W(Url(c.path)));
        EXPECT_TRUE(PumpUntil([&] { return srv_.Hits(c.path) >= c.requests; }, 20000)) << c.path;
        PumpFor(300);
        EXPECT_EQ(srv_.Hits(c.path), c.requests) << c.path;
        EXPECT_EQ(w->GetSlot()->GetBitmap(), nullptr) << c.path;
        EXPECT_EQ(host_->loaded, 0) << c.path;
        EXPECT_EQ(host_->RenderToImage().pixelColor(25, 25), QColor(128, 128, 128)) << c.path;
    }
}

TEST_F(ImageWndExTest, LoadsOncePerAddressWhenAskedTo) {
    SImageWndEx* w = Make(R"(url_changeLoad="1")");
    w->SetUrl(W(Url("/head.png")));
    ASSERT_TRUE(WaitLoaded());
    w->SetUrl(W(Url("/head.png")));
    host_->SetScale(200);
    PumpFor(300);
    EXPECT_EQ(srv_.Hits("/head.png"), 1);

    // Without it a new scale makes the picture again, for the new size.
    w = Make("");
    w->SetUrl(W(Url("/head.png")));
    ASSERT_TRUE(WaitLoaded());
    host_->SetScale(200);
    ASSERT_TRUE(WaitLoaded(2));
    EXPECT_EQ(srv_.Hits("/head.png"), 3);
}

TEST_F(ImageWndExTest, ANewAddressCancelsTheLoadUnderWay) {
    srv_.Set("/stall", S::Stall());
    SImageWndEx* w = Make("");
    w->SetUrl(W(Url("/stall")));
    ASSERT_TRUE(PumpUntil([&] { return srv_.Hits("/stall") == 1; }, 20000));
    // The pool runs one load at a time: the new picture arrives only because the stalled load ended.
    w->SetUrl(W(Url("/head.png")));
    ASSERT_TRUE(WaitLoaded());
    EXPECT_TRUE(w->GetSlot()->GetBitmap());
    EXPECT_TRUE(PumpUntil([&] { return srv_.StallsClosedByClient() == 1; }, 20000));
    EXPECT_EQ(srv_.Hits("/stall"), 1);  // cancelled, not retried
}

TEST_F(ImageWndExTest, DestroyingTheControlEndsItsLoadAndItsMessages) {
    srv_.Set("/stall", S::Stall());
    SImageWndEx* w = Make("");
    const LPARAM key = static_cast<LPARAM>(w->GetLoadKey());
    EXPECT_EQ(SImageWndEx::FromImageLoadedParam(key), w);
    w->SetUrl(W(Url("/stall")));
    ASSERT_TRUE(PumpUntil([&] { return srv_.Hits("/stall") == 1; }, 20000));
    hosts_.pop_back();  // returns although the server never answers
    EXPECT_TRUE(PumpUntil([&] { return srv_.StallsClosedByClient() == 1; }, 20000));
    // A loaded-picture message that was still queued for it finds nothing.
    EXPECT_EQ(SImageWndEx::FromImageLoadedParam(key), nullptr);
    EXPECT_FALSE(SImageWndEx::ForwardImageLoaded(key));
}

TEST_F(ImageWndExTest, LocalFilesOnlyFromTheProgram) {
    auto path =
        std::filesystem::temp_directory_path() / ("corvane-imgex-" + std::to_string(getpid()) + ".png");
    ASSERT_TRUE(Solid(16, 16, QColor(20, 160, 60)).save(QString::fromStdString(path.string())));
    const SStringW fileUrl = L"file://" + path.wstring();

    // An address from outside data (set at run time) may not read local files ...
    SImageWndEx* w = Make("");
    w->SetUrl(fileUrl);
    PumpFor(300);
    EXPECT_EQ(w->GetSlot()->GetBitmap(), nullptr);
    EXPECT_EQ(host_->loaded, 0);
    w->SetUrl(L"ftp://127.0.0.1/x.png");
    EXPECT_EQ(w->GetSlot()->GetBitmap(), nullptr);
    // ... the program's own layout and code may.
    w->SetLocalFile(path.wstring());
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(w->GetSlot()->GetBitmap()->Size(), CSize(16, 16));  // not cut: no shape
    // From a layout the load starts before the host window exists: the first paint shows the picture
    // when it is there by then, or the loaded message follows.
    w = Make("url=\"" + WToUtf8(fileUrl) + "\"");
    ASSERT_TRUE(PumpUntil([&] { return w->GetSlot()->GetBitmap() != nullptr; }, 20000));
    EXPECT_EQ(host_->RenderToImage().pixelColor(25, 25), QColor(20, 160, 60));
    std::filesystem::remove(path);
}

TEST_F(ImageWndExTest, KeepSkinRatioShrinksALargerSkinWhole) {
    res_->Add(L"PNG", L"WIDE_SKIN", EncodePng(Solid(60, 30, QColor(40, 90, 200))));
    pugi::xml_document skins;
    skins.load_string(R"(<skin><imglist name="wide" src="png:wide_skin"/></skin>)");
    app_->GetSkinPool().LoadSkins(skins.child("skin"));
    SImageWndEx* w = Make(R"(keepSkinRatio="1")");
    w->SetAttribute(L"skin", L"wide");
    QImage img = host_->RenderToImage();
    // 60 x 30 into 30 x 30: drawn 30 x 15, centred (rows 17 to 31 of the control at 10, 10).
    EXPECT_EQ(img.pixelColor(25, 13), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(25, 25), QColor(40, 90, 200));
    EXPECT_EQ(img.pixelColor(11, 25), QColor(40, 90, 200));
    w->SetAttribute(L"keepSkinRatio", L"false");
    EXPECT_EQ(host_->RenderToImage().pixelColor(25, 13), QColor(40, 90, 200));  // stretched over all
}

TEST_F(ImageWndExTest, RefusedAttributeValues) {
    SImageWndEx* w = Make(R"(shape="circle")");
    EXPECT_EQ(w->SetAttribute(L"shape", L"Circle"), E_FAIL);
    EXPECT_FALSE(w->IsShapeNone());
    EXPECT_EQ(w->SetAttribute(L"filter", L"best"), E_FAIL);
    EXPECT_EQ(w->SetAttribute(L"URL_RETRIES", L"0x5"), S_FALSE);
    EXPECT_EQ(w->GetAttempts(), 5);
}

}  // namespace
