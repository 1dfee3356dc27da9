/*
 * Keeps one privileged opener for the process, a pair of token counters that cancel its waits, and
 * a separate failure record for each thread. OpenWithPrivilege runs the installed opener,
 * SetLastOpenFailure stores how an open ended, and LastOpenRefusal puts that record into words, so
 * it has to be called on the thread that did the open.
 */
#include "storage/DeviceAccess.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "storage/Errors.h"

namespace storage {

namespace {

std::mutex g_lock;
PrivilegedOpenFn& Opener() {
    static PrivilegedOpenFn open;
    return open;
}
thread_local OpenFailure t_failure;
std::atomic<uint64_t> g_cancelled{0};  // the tokens below this are cancelled
std::atomic<uint64_t> g_nextToken{0};

}  // namespace

uint64_t PrivilegedOpenToken() {
    return g_nextToken.fetch_add(1);
}

bool PrivilegedOpenCancelled(uint64_t token) {
    return token < g_cancelled.load();
}

void CancelPrivilegedOpens() {
    // After tokens 0, 1 and 2 the mark becomes 3: those three compare below it and are cancelled,
    // while the next token, 3, is not.
    g_cancelled.store(g_nextToken.load());
}

void SetPrivilegedOpen(PrivilegedOpenFn open) {
    std::lock_guard<std::mutex> hold(g_lock);
    Opener() = std::move(open);
}

OpenFailure LastOpenFailure() {
    return t_failure;
}

std::string LastOpenRefusal() {
    const OpenFailure& f = t_failure;
    if (f.error == 0 && !f.privilegedAsked) return {};
    std::string text = f.path.empty() ? std::string() : f.path + ": ";
    text += ErrorText(f.error);
    if (f.privilegedAsked)
        text += (f.privileged.kind == PrivilegedRefusal::Kind::Unavailable ? "; udisks2 could not be asked: "
                                                                           : "; udisks2: ") +
                f.privileged.reason;
    return text;
}

namespace detail {

int OpenWithPrivilege(const std::string& hostPath, bool* asked, PrivilegedRefusal* refusal) {
    PrivilegedOpenFn open;
    {
        // Copied under the lock but called outside it, so a long wait for the user does not block
        // SetPrivilegedOpen.
        std::lock_guard<std::mutex> hold(g_lock);
        open = Opener();
    }
    *asked = static_cast<bool>(open);
    if (!open) return -1;
    return open(hostPath, refusal);
}

void SetLastOpenFailure(OpenFailure failure) {
    t_failure = std::move(failure);
}

}  // namespace detail

}  // namespace storage
