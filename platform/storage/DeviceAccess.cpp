#include "storage/DeviceAccess.h"

#include <mutex>

namespace storage {

namespace {

std::mutex g_lock;
PrivilegedOpenFn& Opener() {
    static PrivilegedOpenFn open;
    return open;
}
thread_local std::string t_refusal;

}  // namespace

void SetPrivilegedOpen(PrivilegedOpenFn open) {
    std::lock_guard<std::mutex> hold(g_lock);
    Opener() = std::move(open);
}

std::string LastOpenRefusal() {
    return t_refusal;
}

namespace detail {

int OpenWithPrivilege(const std::string& hostPath, std::string* refusal) {
    PrivilegedOpenFn open;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        open = Opener();
    }
    if (!open) return -1;
    return open(hostPath, refusal);
}

void SetLastOpenRefusal(std::string refusal) {
    t_refusal = std::move(refusal);
}

}  // namespace detail

}  // namespace storage
