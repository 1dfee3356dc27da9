// The program's image control ("imgex"): the stock image with a picture fetched in the background from
// a web address (http or https) or a local file, optionally cut to an ellipse, drawn over the control's
// skin. The skin shows while nothing is loaded and whenever a load fails.
//
// Loads run on the control's own one-thread task pool. A new address cancels the loads under way, and a
// load that was overtaken stores nothing, so the last address set decides the picture. Destroying the
// control cancels its loads and waits for them; network transfers end within milliseconds of a cancel.
//
// When a picture has arrived, the loader posts UM_IMAGE_LOADED to the host window with lParam the
// control's load key (not a pointer): the host's handler passes it on with ForwardImageLoaded, which
// finds the control only while it still exists.
//
// Web addresses are fetched through the transfers of the program's web loader (SetWebLoader; the
// program connects its HTTP query); while none is set they show the skin.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "soui/SControls.h"
#include "task/TaskThreadPool.h"

namespace SOUI {

constexpr UINT UM_IMAGE_LOADED = 11025;

// One transfer of a web address, made by the web loader for one load attempt. Request runs on the
// control's load thread; Abort may come from another thread.
class IImageTransfer {
public:
    virtual ~IImageTransfer() = default;
    // Runs the transfer; true when it ran to its end (whatever the HTTP status: a body that holds no
    // picture fails later).
    virtual bool Request() = 0;
    // Ends a running transfer soon and makes a later Request fail at once.
    virtual void Abort() = 0;
    // The body received; read after Request has returned.
    virtual const std::string& GetResponseBody() const = 0;
};

// Makes the transfer of a UTF-8 web address, limited in ms to connect and to finish.
using ImageWebLoader =
    std::function<std::unique_ptr<IImageTransfer>(const std::string& url, long connectMs, long totalMs)>;

// The picture slot shared by a control and its loads.
class CASyncBitmap : public CStateUtil {
public:
    enum : int32_t { kLoaded = 1 };  // added after each successful load

    // A cleared slot holds no picture and loads store nothing in it.
    void SetActive(bool active);
    bool IsActive() const { return active_.load(); }
    IBitmapPtr GetBitmap() const;  // the picture while active, else null
    int GetShape() const;
    // The wanted picture size ({0, 0, cx, cy}) and shape (0 cuts to an ellipse). Starts a new generation:
    // loads begun for an earlier one store nothing.
    uint64_t SetTarget(int shape, const CRect& rect);
    uint64_t Generation() const;
    // Loads for generation `gen`; false when the bytes or file hold no picture or the load was overtaken.
    bool LoadFromFile(const SStringW& path, uint64_t gen);
    bool LoadFromMemory(const void* data, size_t size, uint64_t gen);
    // Runs `draw` with the picture under the slot's lock (the paint holds it while drawing).
    template <class F>
    void WithBitmap(F draw) const {
        std::lock_guard lock(lock_);
        if (active_ && bitmap_) draw(*bitmap_);
    }

    // The host window that hears of loaded pictures. A control made from a layout has none until its
    // host exists; it sets it at the latest when it first paints, so a load that ends before that is
    // shown by that paint and one that ends after it is announced.
    void SetHost(HWND host) { host_.store(host); }
    HWND GetHost() const { return host_.load(); }

    void AddState(int32_t bits) override;
    int32_t GetState() const override;

private:
    bool Store(IBitmapPtr picture, uint64_t gen);

    mutable std::mutex lock_;
    std::atomic<bool> active_{true};
    std::atomic<HWND> host_{nullptr};
    CRect target_;
    int shape_ = 1;
    uint64_t gen_ = 0;
    IBitmapPtr bitmap_;
};

// One load of a picture, run on the control's pool.
class CLoadFile : public ITask {
public:
    struct Params {
        SStringW url;
        std::shared_ptr<CASyncBitmap> slot;
        uint64_t key = 0;  // the control's load key, posted back
        uint64_t generation = 0;
        int connectMs = 3000, sendMs = 3000, recvMs = 3000, attempts = 3;
        bool allowLocal = false;  // "file:///" addresses come from the program itself
    };
    explicit CLoadFile(Params p) : p_(std::move(p)) {}
    ~CLoadFile() override;
    void Run() override;
    void Cancel() override;
    virtual bool LoadOnce();
    bool IsStopped() const { return stop_.load() != 0; }

private:
    bool LoadFromWeb();

    Params p_;
    std::atomic<int> stop_{0};
    std::mutex transferLock_;
    IImageTransfer* transfer_ = nullptr;  // the transfer under way, to abort it
};

class SImageWndEx : public SImageWnd {
    SOUI_CLASS_NAME(SImageWnd, L"imgex")
public:
    SImageWndEx();
    ~SImageWndEx() override;

    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    CSize GetDesiredSize(int widthHint, int heightHint) override;

    // Loads a picture from an http or https address; any other address shows the skin. Empty clears.
    void SetUrl(const SStringW& url) { LoadUrl(url, false); }
    // Loads a picture from a local file the program chose (an absolute path; never from outside data).
    void SetLocalFile(const SStringW& path) { LoadUrl(L"file://" + path, true); }
    SStringW GetUrl() const { return url_; }
    // Starts loading `url` (UI thread); "file:///" addresses only with `allowLocal`.
    void LoadUrl(const SStringW& url, bool allowLocal);

    // The control a UM_IMAGE_LOADED lParam names, or null when it is gone.
    static SImageWndEx* FromImageLoadedParam(LPARAM lp);
    // Hands a UM_IMAGE_LOADED message to its control when it still exists; true when it did.
    static bool ForwardImageLoaded(LPARAM lp);
    // The loader of web addresses for every image control; set before the windows open. An empty one
    // takes it back.
    static void SetWebLoader(ImageWebLoader loader);

    // The key that UM_IMAGE_LOADED carries for this control.
    uint64_t GetLoadKey() const { return key_; }
    const std::shared_ptr<CASyncBitmap>& GetSlot() const { return slot_; }
    bool IsShapeNone() const { return shapeNone_; }
    int GetAttempts() const { return attempts_; }

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnScaleChanged(int scale) override;
    void OnImageLoaded() { Invalidate(); }

private:
    void PaintSkinOrImage(IRenderTarget* rt);

    SStringW url_;
    bool urlLocal_ = false;  // the current address may be a local file
    int connectMs_ = 30000, sendMs_ = 30000, recvMs_ = 30000, attempts_ = 3;
    bool changeLoad_ = false, keepSkinRatio_ = false, wndShapeChange_ = false, shapeNone_ = true;
    bool keepAspect_ = false;
    int iconIndex_ = 0;
    UINT tile_ = EM_STRETCH;
    UINT filter_ = kFilterNone;
    uint64_t key_;
    std::wstring lastTask_;
    std::shared_ptr<CASyncBitmap> slot_;
    // Declared last: destroyed first, cancelling and joining the loads before anything else goes.
    std::unique_ptr<CTaskThreadPool> pool_;
};

}  // namespace SOUI
