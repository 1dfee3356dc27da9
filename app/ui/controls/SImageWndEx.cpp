/*
 * Shows a picture loaded in the background over a skin or a set image. LoadUrl, on the UI thread,
 * gives the shared slot a new generation and queues a CLoadFile. That task fetches the data on a
 * pool thread, stores the picture in the slot if its generation is still current, and posts
 * UM_IMAGE_LOADED with the control's key to the host window. The host passes the message to
 * ForwardImageLoaded, which finds the control by key. Slot state is shared between threads and
 * guarded by the slot's lock; the control's own members belong to the UI thread.
 */
#include "app/ui/controls/SImageWndEx.h"

#include <algorithm>
#include <map>

#include "app/ui/controls/ImageHelpers.h"
#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

namespace {

constexpr wchar_t kFilePrefix[] = L"file:///";
constexpr size_t kFilePrefixLen = 8;

// Lowers s but not the prefix, so the prefix must be given in lower case.
bool StartsWithNoCase(const SStringW& s, const SStringW& prefix) {
    return s.size() >= prefix.size() && ToLower(s.substr(0, prefix.size())) == prefix;
}

bool IsWebAddress(const SStringW& url) {
    return StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://");
}

// Live controls by load key (UI thread only): a loaded-picture message names its control by key, so a
// control destroyed before the message is handled is simply not found.
std::map<uint64_t, SImageWndEx*>& LiveControls() {
    static std::map<uint64_t, SImageWndEx*> controls;
    return controls;
}
// Keys count up and are not handed out again, so a late message cannot reach a newer control, as
// it could with a reused pointer.
uint64_t g_nextKey = 1;
uint64_t g_taskCounter = 0;  // names the loads of every control, "0", "1", ... (UI thread)

// The web loader, read by the load threads.
std::mutex g_webLoaderLock;
// Callers hold g_webLoaderLock while they touch the returned reference.
ImageWebLoader& WebLoader() {
    static ImageWebLoader loader;
    return loader;
}

// The loader is copied under the lock and called outside it, so a slow loader holds up neither
// SetWebLoader nor other loads. With no loader set the result is null and the load fails.
std::unique_ptr<IImageTransfer> MakeWebTransfer(const std::string& url, long connectMs, long totalMs) {
    ImageWebLoader loader;
    {
        std::lock_guard lock(g_webLoaderLock);
        loader = WebLoader();
    }
    return loader ? loader(url, connectMs, totalMs) : nullptr;
}

}  // namespace

// ---- CASyncBitmap ----

void CASyncBitmap::SetActive(bool active) {
    std::lock_guard lock(lock_);
    active_ = active;
    if (!active) bitmap_.reset();
}

IBitmapPtr CASyncBitmap::GetBitmap() const {
    std::lock_guard lock(lock_);
    return active_ ? bitmap_ : nullptr;
}

int CASyncBitmap::GetShape() const {
    std::lock_guard lock(lock_);
    return shape_;
}

// Raising the generation makes earlier loads stale: they carry the old number and Store turns them
// away. The caller hands the returned number to the new load.
uint64_t CASyncBitmap::SetTarget(int shape, const CRect& rect) {
    std::lock_guard lock(lock_);
    shape_ = shape;
    target_ = rect;
    return ++gen_;
}

uint64_t CASyncBitmap::Generation() const {
    std::lock_guard lock(lock_);
    return gen_;
}

void CASyncBitmap::AddState(int32_t bits) {
    std::lock_guard lock(lock_);
    CStateUtil::AddState(bits);
}

int32_t CASyncBitmap::GetState() const {
    std::lock_guard lock(lock_);
    return CStateUtil::GetState();
}

// Checks the generation twice. Rounding the picture can take time, so it runs without the lock to
// keep painting from waiting, and by the time it ends the address may have changed or the slot
// been switched off.
bool CASyncBitmap::Store(IBitmapPtr picture, uint64_t gen) {
    CRect target;
    int shape;
    {
        std::lock_guard lock(lock_);
        if (gen != gen_) return false;
        target = target_;
        shape = shape_;
    }
    if (!picture) return false;
    // Shape 0 is the circle, cut at the target size; shape 1 keeps the picture as it was decoded.
    if (shape == 0) {
        picture = RenderBitmapFromGdiplus(
            MakeRoundBitmap(GdiplusBitmapFromRenderBitmap(picture), CSize(target.Width(), target.Height())));
        if (!picture) return false;
    }
    std::lock_guard lock(lock_);
    if (gen != gen_ || !active_) return false;
    bitmap_ = std::move(picture);
    return true;
}

bool CASyncBitmap::LoadFromFile(const SStringW& path, uint64_t gen) {
    {
        std::lock_guard lock(lock_);
        if (!active_ || gen != gen_) return false;  // cleared or overtaken: nothing to load
        bitmap_.reset();                            // the skin shows until the new picture is there
    }
    auto bmp = std::make_shared<IBitmap>();
    if (!bmp->LoadFromFile(path)) return false;
    return Store(bmp, gen);
}

bool CASyncBitmap::LoadFromMemory(const void* data, size_t size, uint64_t gen) {
    {
        std::lock_guard lock(lock_);
        if (!active_ || gen != gen_) return false;
        // Cleared before the data is checked, so an empty answer leaves the skin showing and not
        // the previous picture.
        bitmap_.reset();
    }
    if (!data || size == 0) return false;
    return Store(RenderBitmapFromMemory(data, size), gen);
}

// ---- CLoadFile ----

CLoadFile::~CLoadFile() = default;

// attempts counts every try, the first included, so 1 means no repeat and 0 loads nothing.
void CLoadFile::Run() {
    for (int i = 0; i < p_.attempts && !IsStopped(); ++i)
        if (LoadOnce()) return;
}

// stop_ is set before the lock is taken, and LoadFromWeb tests it under the same lock before
// publishing its transfer. So either this call finds the transfer and aborts it, or the load sees
// the stop and does not begin its request.
void CLoadFile::Cancel() {
    stop_ = 1;
    std::lock_guard lock(transferLock_);
    if (transfer_) transfer_->Abort();
}

bool CLoadFile::LoadOnce() {
    bool ok = false;
    if (StartsWithNoCase(p_.url, kFilePrefix)) {
        // Local files only for addresses the program made itself; one from outside data is refused.
        if (!p_.allowLocal) return false;
        ok = p_.slot->LoadFromFile(p_.url.substr(kFilePrefixLen - 1), p_.generation);
        if (ok) p_.slot->AddState(CASyncBitmap::kLoaded);
    } else if (IsWebAddress(p_.url)) {
        ok = LoadFromWeb();
    } else {
        return false;
    }
    // Posted, not called, because this runs on a pool thread and painting belongs to the UI
    // thread. Without a host yet, no message goes out; the picture waits in the slot for the next
    // paint.
    HWND host = p_.slot->GetHost();
    if (ok && !IsStopped() && host && win::IsWindow(host))
        win::PostMessageW(host, UM_IMAGE_LOADED, 0, static_cast<LPARAM>(p_.key));
    return ok;
}

bool CLoadFile::LoadFromWeb() {
    if (p_.url.empty()) return false;
    std::unique_ptr<IImageTransfer> transfer = MakeWebTransfer(WToUtf8(p_.url), p_.connectMs, p_.recvMs);
    if (!transfer) return false;
    {
        std::lock_guard lock(transferLock_);
        if (IsStopped()) return false;
        transfer_ = transfer.get();
    }
    // Runs without the lock, otherwise Cancel would wait for the very request it has to abort.
    bool ok = transfer->Request();
    {
        std::lock_guard lock(transferLock_);
        // Withdrawn under the lock before the transfer is destroyed on return, so Cancel cannot
        // call Abort on a dead object.
        transfer_ = nullptr;
    }
    if (!ok || IsStopped()) return false;
    const std::string& body = transfer->GetResponseBody();
    if (!p_.slot->LoadFromMemory(body.data(), body.size(), p_.generation) || IsStopped()) return false;
    p_.slot->AddState(CASyncBitmap::kLoaded);
    return true;
}

// ---- SImageWndEx ----

SImageWndEx::SImageWndEx()
    : key_(g_nextKey++),
      slot_(std::make_shared<CASyncBitmap>()),
      pool_(std::make_unique<CTaskThreadPool>(1)) {
    LiveControls()[key_] = this;
}

// The key goes first, so a message still in the queue finds no control. The slot is shared with
// the tasks and outlives the control for as long as one of them holds it.
SImageWndEx::~SImageWndEx() {
    LiveControls().erase(key_);
    pool_.reset();  // cancels every load and waits for it
}

SImageWndEx* SImageWndEx::FromImageLoadedParam(LPARAM lp) {
    auto it = LiveControls().find(static_cast<uint64_t>(lp));
    return it == LiveControls().end() ? nullptr : it->second;
}

// Takes effect for transfers created from now on; a load that has already copied the former loader
// carries on with it.
void SImageWndEx::SetWebLoader(ImageWebLoader loader) {
    std::lock_guard lock(g_webLoaderLock);
    WebLoader() = std::move(loader);
}

// For the host window to call with the message's LPARAM. Returns false when the control no longer
// exists.
bool SImageWndEx::ForwardImageLoaded(LPARAM lp) {
    SImageWndEx* w = FromImageLoadedParam(lp);
    if (!w) return false;
    w->SSendMessage(UM_IMAGE_LOADED, 0, lp);
    return true;
}

int SImageWndEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    int r = S_OK;
    // The load starts right here with the timeouts, attempts and shape known so far, so those
    // attributes have to come before url to apply to it. Settings that do not change the present
    // look return S_FALSE and skip the repaint. After loading, local addresses are refused here.
    if (n == L"url") {
        // The layout is the program's own, so a layout may name a local file.
        LoadUrl(value, loading);
    } else if (n == L"url_toconn") {
        connectMs_ = ParseInt(value), r = S_FALSE;
    } else if (n == L"url_tosend") {
        sendMs_ = ParseInt(value), r = S_FALSE;
    } else if (n == L"url_torecv") {
        recvMs_ = ParseInt(value), r = S_FALSE;
    } else if (n == L"url_retries") {
        attempts_ = ParseInt(value), r = S_FALSE;
    } else if (n == L"url_changeload") {
        changeLoad_ = std::wcstol(value.c_str(), nullptr, 10) != 0;
    } else if (n == L"keepskinratio") {
        keepSkinRatio_ = ParseBool(value);
    } else if (n == L"wndshapechange") {
        wndShapeChange_ = ParseBool(value);
    } else if (n == L"keepaspect") {
        keepAspect_ = ParseBool(value);
    } else if (n == L"filter") {
        static const wchar_t* const kLevels[] = {L"none", L"low", L"medium", L"high"};
        auto it = std::find(std::begin(kLevels), std::end(kLevels), value);
        if (it == std::end(kLevels)) return E_FAIL;
        // The position in the list is the filter level later passed to MAKE_EXPAND_MODE, so the
        // order of the names matters.
        filter_ = static_cast<UINT>(it - std::begin(kLevels));
    } else if (n == L"shape") {
        if (value != L"none" && value != L"circle") return E_FAIL;
        shapeNone_ = value == L"none";
    } else if (n == L"iconindex") {
        iconIndex_ = ParseInt(value), r = S_FALSE;
    } else if (n == L"tile") {
        tile_ = static_cast<UINT>(std::clamp(ParseInt(value), 0, 2));
    } else {
        return SImageWnd::SetAttribute(name, value, loading);
    }
    if (!loading && r == S_OK) Invalidate();
    return r;
}

// A set image decides the size before the skin does, scaled from 100: 40 pixels at scale 150 ask
// for 60. The loaded picture has no say, so the layout does not jump when it arrives.
CSize SImageWndEx::GetDesiredSize(int widthHint, int heightHint) {
    (void)widthHint, (void)heightHint;
    if (IBitmapPtr img = GetImage())
        return CSize(img->Width() * GetScale() / 100, img->Height() * GetScale() / 100);
    if (ISkinObjPtr skin = GetSkin()) return skin->GetSkinSize();
    return CSize();
}

// The steps are ordered: the new generation is set before the old task is cancelled, so a load
// finishing in between stores nothing. The previous picture stays until the new load clears it in
// the slot, which for a web address is after the download.
void SImageWndEx::LoadUrl(const SStringW& url, bool allowLocal) {
    if (changeLoad_ && url == url_) return;
    CSize want = GetDesiredSize(-1, -1);
    // Only addresses that can be loaded keep the slot active; any other shows the skin at once.
    const bool local = StartsWithNoCase(url, kFilePrefix);
    const bool loadable = IsWebAddress(url) || (local && allowLocal);
    slot_->SetActive(loadable);
    uint64_t gen = slot_->SetTarget(shapeNone_ ? 1 : 0, CRect(0, 0, want.cx, want.cy));
    // Loads for the previous address are cancelled; one that still finishes stores nothing.
    if (!lastTask_.empty()) pool_->CancelTask(lastTask_);
    CLoadFile::Params p;
    p.url = url;
    if (ISwndContainer* c = GetContainer()) slot_->SetHost(c->GetHostHwnd());
    p.slot = slot_;
    p.key = key_;
    p.generation = gen;
    p.connectMs = connectMs_, p.sendMs = sendMs_, p.recvMs = recvMs_, p.attempts = attempts_;
    p.allowLocal = allowLocal;
    url_ = url;
    urlLocal_ = allowLocal;
    Invalidate();
    if (!loadable || attempts_ <= 0) {
        lastTask_.clear();
        return;
    }
    // A fresh name for each load keeps CancelTask from hitting a later one.
    lastTask_ = std::to_wstring(g_taskCounter++);
    pool_->AddTask(lastTask_, std::make_shared<CLoadFile>(std::move(p)));
}

// A circle is cut for the size at one scale, so the picture is loaded again for the new one. With
// changeLoad_ set, LoadUrl would ignore the unchanged address anyway. urlLocal_ carries over the
// earlier permission for local files.
void SImageWndEx::OnScaleChanged(int scale) {
    SImageWnd::OnScaleChanged(scale);
    if (!changeLoad_) LoadUrl(url_, urlLocal_);
}

bool SImageWndEx::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == UM_IMAGE_LOADED) {
        SetMsgHandled(true);
        result = 0;
        OnImageLoaded();
        return true;
    }
    return SImageWnd::ProcessSwndMessage(msg, wp, lp, result);
}

void SImageWndEx::PaintSkinOrImage(IRenderTarget* rt) {
    CRect client = GetClientRect();
    ISkinObjPtr skin = GetSkin();
    if (keepSkinRatio_ && skin) {
        CSize s = skin->GetSkinSize();
        CRect r = client;
        if (s.cx > 0 && s.cy > 0) {
            int w = s.cx, h = s.cy;
            // A 200 by 100 skin in a 100 by 40 client first becomes 100 by 50, which is still too
            // high, and then 80 by 40. Smaller skins are centred without being enlarged.
            if (w > client.Width() || h > client.Height()) {
                // Too large: shrunk to the client's width, then to its height, keeping the ratio.
                const double ratio = double(s.cx) / s.cy;
                w = client.Width();
                h = static_cast<int>(w / ratio);
                if (h > client.Height()) {
                    h = client.Height();
                    w = static_cast<int>(h * ratio);
                }
            }
            // A skin that fits is drawn at its own size.
            r = CRect(client.left + (client.Width() - w) / 2, client.top + (client.Height() - h) / 2, 0, 0);
            r.right = r.left + w;
            r.bottom = r.top + h;
        }
        skin->DrawByState(rt, r, iconIndex_);
        return;
    }
    if (IBitmapPtr img = GetImage()) {
        CRect r = client;
        // Unlike the skin above, the image is also enlarged to fit. A 50 by 100 image in a 200 by
        // 100 client has factors 4 and 1; the smaller wins, so it stays 50 by 100 and starts 75
        // pixels in.
        if (keepAspect_ && tile_ == EM_STRETCH)
            r = [&] {
                double f =
                    std::min(double(client.Width()) / img->Width(), double(client.Height()) / img->Height());
                int w = int(img->Width() * f), h = int(img->Height() * f);
                int x = client.left + (client.Width() - w) / 2, y = client.top + (client.Height() - h) / 2;
                return CRect(x, y, x + w, y + h);
            }();
        rt->DrawBitmapEx(r, *img, CRect(0, 0, img->Width(), img->Height()), MAKE_EXPAND_MODE(tile_, filter_));
        return;
    }
    if (skin) skin->DrawByState(rt, client, iconIndex_);
}

void SImageWndEx::OnPaint(IRenderTarget* rt) {
    // The url may have been set before the control had a container, so the host is filled in here
    // for loads still running or to come.
    if (!slot_->GetHost())
        if (ISwndContainer* c = GetContainer()) slot_->SetHost(c->GetHostHwnd());
    const CRect rc = GetWindowRect();
    const bool clip = wndShapeChange_ && !shapeNone_;
    if (clip) {
        IRegion rgn;
        rgn.CombineRect(rc, IRegion::RGN_COPY);
        rgn.CombineEllipse(rc, IRegion::RGN_AND);
        rt->PushClipRegion(rgn);
    }
    // The skin or image goes first and the loaded picture over it, across the full window
    // rectangle. Until a picture arrives, the layer beneath serves as the placeholder.
    PaintSkinOrImage(rt);
    slot_->WithBitmap([&](const IBitmap& pic) {
        rt->DrawBitmapEx(rc, pic, CRect(0, 0, pic.Width(), pic.Height()), MAKE_EXPAND_MODE(tile_, filter_));
    });
    // Tested with the same flag as the push above, so clip regions stay balanced for whatever is
    // painted next.
    if (clip) rt->PopClip();
}

}  // namespace SOUI
