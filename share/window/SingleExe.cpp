/*
 * Decides by an flock on a per-name file which instance is first, and carries requests from later
 * instances to it over a local socket. A later instance packs its request into bytes, and Ask
 * sends them and waits for an eight-byte answer. In the first instance a serving thread takes one
 * request at a time and passes it by SendMessageW to a helper window, so the main window is
 * handled on the thread that called Start. Stop belongs on that thread too, because it must pump
 * the messages the serving thread may be waiting on.
 */
#include "window/SingleExe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "encoding/TextCodec.h"
#include "ipc/LocalSocket.h"
#include "win/Window.h"
#include "window/UiThread.h"
#include "window/WindowHelpers.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first field of a request. A raise is kind, length and title: for "Main" that is 4 + 4 + 8 =
// 16 bytes. A copy-data request is kind, record, length and longer text: with 10 characters, 4 +
// 536 + 4 + 20 = 564 bytes.
enum : uint32_t { kRequestRaise = 1, kRequestCopyData = 2 };
constexpr uint32_t kMaxTitle = 260;
constexpr uint32_t kMaxLongText = 32768;
// Its lParam points to a Request on the serving thread's stack, which stays alive because
// SendMessageW returns only after the handling.
constexpr win::UINT WM_INSTANCE_REQUEST = win::WM_USER + 0x7A1;
constexpr auto kRequestReadLimit = std::chrono::milliseconds(2000);

// Client and server both derive the path here; a suffix changed on one side alone would part them.
std::string ChannelPath(const std::wstring& windowClass) {
    return ipc::PipeSocketPath(windowClass + L".instance");
}

struct Request {
    uint32_t kind = 0;
    std::u16string title;
    CopyDataPayload payload;
    std::u16string longText;
};

// Rounded up: less than a millisecond left is still time left, never a zero that loops without waiting.
std::chrono::milliseconds Left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already passed gives zero, not a negative wait.
    return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

// One request to the first instance of `windowClass`: connects (retrying every 100 ms) and waits for
// the answer, all within `limit`. False when nobody answered in time.
bool Ask(const std::wstring& windowClass, const std::vector<char>& request, std::chrono::milliseconds limit,
         int64_t* answer) {
    const auto deadline = Clock::now() + limit;
    const std::string path = ChannelPath(windowClass);
    for (;;) {
        int fd = ipc::ConnectSameUser(path);
        if (fd >= 0) {
            // Each step gets only the time still left, so both together stay within the limit.
            // Once connected, a failed exchange is not repeated here, so a record that did arrive
            // is not sent twice.
            bool ok = ipc::WriteAll(fd, request.data(), request.size(), Left(deadline)) &&
                      ipc::ReadAll(fd, answer, sizeof(*answer), Left(deadline));
            ipc::CloseFd(fd);
            return ok;
        }
        // Tested after the attempt, so even a zero limit tries to connect once.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(100), Left(deadline)));
    }
}

void Append(std::vector<char>& out, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    out.insert(out.end(), p, p + size);
}

}  // namespace

void SetCopyDataText(CopyDataPayload* payload, const std::u16string& text) {
    // Clearing the whole array first removes older text and supplies the terminator: of 300
    // characters, 0 to 258 are copied and element 259 stays zero.
    std::memset(payload->text, 0, sizeof(payload->text));
    const size_t n = std::min<size_t>(text.size(), 259);
    std::memcpy(payload->text, text.data(), n * sizeof(char16_t));
}

bool SetCopyDataWholeText(CopyDataPayload* payload, const std::u16string& text) {
    // An embedded NUL would cut the text at the reader: GetCopyDataText would return only "a" for
    // a, NUL, b.
    const bool fits = text.size() <= 259 && text.find(u'\0') == std::u16string::npos;
    SetCopyDataText(payload, fits ? text : std::u16string());
    return fits;
}

bool ReadCopyData536(const win::COPYDATASTRUCT* cds, CopyDataPayload* record) {
    // The size must match exactly before the copy; on false the caller's record is left untouched.
    if (!cds || cds->cbData != sizeof(CopyDataPayload) || !cds->lpData) return false;
    std::memcpy(record, cds->lpData, sizeof(CopyDataPayload));
    return true;
}

std::wstring GetCopyDataText(const CopyDataPayload& payload) {
    // The bound of 259 ends the scan even when the array holds no NUL.
    size_t n = 0;
    while (n < 259 && payload.text[n] != 0) ++n;
    return Utf16ToWide(std::u16string(payload.text, n));
}

// ---- CSingleExe

CSingleExe::CSingleExe(std::wstring mutexName, std::wstring windowClass, std::wstring windowTitle)
    : mutexName_(std::move(mutexName)),
      windowClass_(std::move(windowClass)),
      windowTitle_(std::move(windowTitle)) {}

CSingleExe::~CSingleExe() {
    if (handle_ >= 0) close(handle_);
}

// The flock decides, not the file's existence, so a file left over from an earlier run does not
// block a new first instance.
bool CSingleExe::Lock() {
    // A descriptor still held by this object would conflict with the new one, since flock belongs
    // to each separate open, even within one process.
    Release();
    if (mutexName_.empty()) return false;
    const std::string socket = ipc::PipeSocketPath(mutexName_);
    if (socket.empty()) return false;  // no runtime folder to hold the lock: as if the name could not be made
    const std::string path = socket + ".lock";
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the
    // lock after this process ends; O_NOFOLLOW refuses a symbolic link as the file.
    handle_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle_ < 0) return false;
    if (flock(handle_, LOCK_EX | LOCK_NB) == 0) return true;
    // This can block for the whole find time-out, 120 seconds by default. Its outcome does not
    // change the result: this is still not the first instance.
    if (activate_) ActivateFirstInstance();
    return false;
}

bool CSingleExe::ActivateFirstInstance() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(findTimeout_);
    std::vector<char> request;
    const uint32_t kind = kRequestRaise;
    std::u16string title(windowTitle_.begin(), windowTitle_.end());
    // The receiver refuses a longer title outright, so it is cut to the same limit here.
    if (title.size() > kMaxTitle) title.resize(kMaxTitle);
    const auto length = static_cast<uint32_t>(title.size());
    Append(request, &kind, sizeof(kind));
    Append(request, &length, sizeof(length));
    Append(request, title.data(), title.size() * sizeof(char16_t));
    for (;;) {
        // The first instance may be this very process (its window is then found directly).
        if (win::HWND hwnd = FindWindowByNames(windowClass_, windowTitle_)) {
            BringWindowToFront(hwnd);
            win::SetWindowPos(hwnd, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
            return true;
        }
        int64_t answer = 0;
        // At most one second per round, so that the window search above is repeated while the
        // channel stays silent. An answer of 0, such as for a different title, also leads to
        // another round.
        if (Ask(windowClass_, request, std::min(Left(deadline), std::chrono::milliseconds(1000)), &answer) &&
            answer != 0)
            return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(100), Left(deadline)));
    }
}

// Closing the descriptor drops the flock. Setting it to -1 makes a repeated call do nothing.
// Close, Release, Reset and Lock all end up here, so an override of Unlock affects them too.
bool CSingleExe::Unlock() {
    if (handle_ >= 0) close(handle_);
    handle_ = -1;
    return true;
}

bool CSingleExe::Close() {
    return Release();
}

bool CSingleExe::Reset() {
    Unlock();  // the held lock is released, not forgotten
    mutexName_.clear();
    windowClass_.clear();
    activate_ = true;
    findTimeout_ = 120000;
    return true;
}

bool CSingleExe::Release() {
    return Unlock();
}

// ---- copy-data

win::COPYDATASTRUCT MakeCopyData536(const CopyDataPayload* payload) {
    // Only the address is stored, so the payload must outlive the use of the returned structure.
    return win::COPYDATASTRUCT{0, sizeof(CopyDataPayload), payload};
}

bool SendCopyData536(const CopyDataPayload& payload, win::HWND target) {
    if (!target) return false;
    win::COPYDATASTRUCT cds = MakeCopyData536(&payload);
    return win::SendMessageW(target, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&cds)) != 0;
}

bool SendCopyData536Ex(const CopyDataPayload& payload, win::HWND, win::HWND target) {
    return SendCopyData536(payload, target);
}

bool SendCopyData536ToInstance(const std::wstring& windowClass, const CopyDataPayload& payload,
                               std::chrono::milliseconds limit, const std::u16string& longText) {
    // Refused before connecting, as the receiver applies the same limit.
    if (longText.size() > kMaxLongText) return false;
    CopyDataPayload record = payload;
    record.value = 0;  // an address means nothing in another process
    std::vector<char> request;
    const uint32_t kind = kRequestCopyData;
    const auto length = static_cast<uint32_t>(longText.size());
    Append(request, &kind, sizeof(kind));
    Append(request, &record, sizeof(record));
    Append(request, &length, sizeof(length));
    Append(request, longText.data(), longText.size() * sizeof(char16_t));
    int64_t answer = 0;
    return Ask(windowClass, request, limit, &answer) && answer != 0;
}

// ---- CInstanceChannel

struct CInstanceChannel::Impl {
    win::HWND mainWnd = nullptr;
    win::HWND helper = nullptr;
    int listenFd = -1;
    // Stop writes one byte to [1]. Nobody reads it, so [0] stays readable and ends every later
    // wait of the serving thread as well.
    int stopPipe[2] = {-1, -1};
    std::string path;
    std::thread thread;
    // Set by the serving thread as its last act and polled by Stop.
    std::atomic<bool> done{false};

    void Serve();
    bool ReadRequest(int fd, Request* request);
    static int64_t Handle(win::HWND mainWnd, win::HWND helper, Request& request);
};

// Runs on the serving thread. One two-second deadline covers all the reads, so a slow sender
// cannot extend it field by field. False makes Serve answer 0.
bool CInstanceChannel::Impl::ReadRequest(int fd, Request* r) {
    const auto deadline = Clock::now() + kRequestReadLimit;
    if (!ipc::ReadAll(fd, &r->kind, sizeof(r->kind), Left(deadline), stopPipe[0])) return false;
    uint32_t length = 0;
    if (r->kind == kRequestRaise) {
        if (!ipc::ReadAll(fd, &length, sizeof(length), Left(deadline), stopPipe[0]) || length > kMaxTitle)
            return false;
        // The length was checked first, so a sender cannot cause an allocation beyond the limit.
        r->title.resize(length);
        return ipc::ReadAll(fd, r->title.data(), length * sizeof(char16_t), Left(deadline), stopPipe[0]);
    }
    if (r->kind == kRequestCopyData) {
        if (!ipc::ReadAll(fd, &r->payload, sizeof(r->payload), Left(deadline), stopPipe[0]) ||
            !ipc::ReadAll(fd, &length, sizeof(length), Left(deadline), stopPipe[0]) || length > kMaxLongText)
            return false;
        r->longText.resize(length);
        // The terminator is forced and the address dropped, whatever the sender put there; Handle
        // fills in an address of this process.
        r->payload.text[259] = 0;
        r->payload.value = 0;
        return ipc::ReadAll(fd, r->longText.data(), length * sizeof(char16_t), Left(deadline), stopPipe[0]);
    }
    return false;
}

// Runs on the helper window's thread. The return value becomes the answer sent to the other
// process, 0 meaning not handled.
int64_t CInstanceChannel::Impl::Handle(win::HWND mainWnd, win::HWND helper, Request& r) {
    if (!win::IsWindow(mainWnd)) return 0;
    if (r.kind == kRequestRaise) {
        const std::wstring title(r.title.begin(), r.title.end());
        // An empty title accepts whatever the main window is called; otherwise the match must be
        // exact.
        if (!title.empty() && win::GetWindowTextW(mainWnd) != title) return 0;
        BringWindowToFront(mainWnd);
        win::SetWindowPos(mainWnd, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
        return 1;
    }
    // The longer text lives in this process now; the receiver may follow `value` to it.
    r.longText.push_back(u'\0');
    // Size 1 is just the added NUL, so an empty text leaves the value at 0. The address is taken
    // after push_back, which may move the buffer, and holds only while the message is being
    // handled.
    if (r.longText.size() > 1) r.payload.value = reinterpret_cast<uint64_t>(r.longText.data());
    // The sending window is the channel's own: the receiver tells records of other processes by it.
    win::COPYDATASTRUCT cds = MakeCopyData536(&r.payload);
    return win::SendMessageW(mainWnd, win::WM_COPYDATA, reinterpret_cast<win::WPARAM>(helper),
                             reinterpret_cast<win::LPARAM>(&cds));
}

void CInstanceChannel::Impl::Serve() {
    for (;;) {
        int fd = ipc::AcceptSameUser(listenFd, std::chrono::hours(24), stopPipe[0]);
        if (fd < 0) {
            // A failed accept may be a time-out or a stop; a poll without waiting tells them
            // apart.
            pollfd p{stopPipe[0], POLLIN, 0};
            if (poll(&p, 1, 0) > 0) break;
            continue;
        }
        Request request;
        int64_t answer = 0;
        // Handled on the UI thread (the helper window's procedure), answered here.
        if (ReadRequest(fd, &request))
            answer =
                win::SendMessageW(helper, WM_INSTANCE_REQUEST, 0, reinterpret_cast<win::LPARAM>(&request));
        // A request that could not be read is answered too, with 0, so the sender need not wait
        // out its limit.
        ipc::WriteAll(fd, &answer, sizeof(answer), kRequestReadLimit);
        ipc::CloseFd(fd);
    }
    done = true;
}

CInstanceChannel::CInstanceChannel() : impl_(std::make_unique<Impl>()) {}

CInstanceChannel::~CInstanceChannel() {
    Stop();
}

bool CInstanceChannel::Start(win::HWND mainWnd, const std::wstring& windowClass) {
    Impl& d = *impl_;
    // A channel that is already running is refused, not restarted.
    if (d.thread.joinable() || !win::IsWindow(mainWnd)) return false;
    d.path = ChannelPath(windowClass);
    d.listenFd = ipc::Listen(d.path);
    if (d.listenFd < 0 || pipe2(d.stopPipe, O_CLOEXEC) != 0) {
        ipc::CloseListener(d.listenFd, d.path);
        return false;
    }
    d.mainWnd = mainWnd;
    // A message-only window: its procedure runs on the thread that creates it, which is what
    // brings requests over from the serving thread.
    d.helper = win::CreateWindowExW(
        0, L"CorvaneInstanceChannel", L"", 0, 0, 0, 0, 0, win::HWND_MESSAGE,
        [mainWnd](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
            if (m == WM_INSTANCE_REQUEST) return Impl::Handle(mainWnd, h, *reinterpret_cast<Request*>(l));
            return win::DefWindowProcW(h, m, w, l);
        });
    // Started last, because the thread reads the listener, the pipe and the helper without a lock.
    d.thread = std::thread(&Impl::Serve, &d);
    return true;
}

win::HWND CInstanceChannel::GetSenderWindow() const {
    return impl_->helper;
}

// The order matters: signal, pump until the thread is done, join, and only then destroy the helper
// and close the descriptors the thread was using. Without a running thread it does nothing.
void CInstanceChannel::Stop() {
    Impl& d = *impl_;
    if (!d.thread.joinable()) return;
    [[maybe_unused]] auto n = write(d.stopPipe[1], "x", 1);
    // The serving thread may be handing a request to this (the UI) thread.
    while (!d.done) {
        PumpUiMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    d.thread.join();
    win::DestroyWindow(d.helper);
    d.helper = nullptr;
    ipc::CloseListener(d.listenFd, d.path);
    ipc::CloseFd(d.stopPipe[0]);
    ipc::CloseFd(d.stopPipe[1]);
}
