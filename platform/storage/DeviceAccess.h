#pragma once
// Reading a device the user has no right to open. The desktop program runs as the user; when opening a
// disk or volume for a scan is refused (EACCES, EPERM), the storage layer asks the privileged opener the
// program installed (udisks2, which asks the user through polkit) for a read-only descriptor of it. The
// scan driver and the tests run as root and install none. Listing places never asks.

#include <functional>
#include <string>

namespace storage {

// Returns a descriptor of hostPath opened read-only, or -1 with the reason in *refusal.
using PrivilegedOpenFn = std::function<int(const std::string& hostPath, std::string* refusal)>;

// Installs the privileged opener (an empty function removes it).
void SetPrivilegedOpen(PrivilegedOpenFn open);

// Why the last RawDevice::Open on this thread failed, in words: the system's or the privileged
// opener's; empty after a success.
std::string LastOpenRefusal();

namespace detail {
// For RawDevice::Open: asks the installed opener; -1 with the reason when there is none or it refuses.
int OpenWithPrivilege(const std::string& hostPath, std::string* refusal);
void SetLastOpenRefusal(std::string refusal);
}  // namespace detail

}  // namespace storage
