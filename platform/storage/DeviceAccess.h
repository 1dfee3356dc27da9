#pragma once
// Reading a device the user has no right to open. The desktop program runs as the user; when opening a
// disk or volume for a scan is refused (EACCES, EPERM), the storage layer asks the privileged opener the
// program installed (udisks2, which asks the user through polkit) for a read-only descriptor of it. The
// scan driver and the tests run as root and install none. Listing places never asks.

#include <functional>
#include <string>

namespace storage {

// Why the privileged opener gave no descriptor.
struct PrivilegedRefusal {
    enum class Kind {
        Refused,      // it (or polkit) said no
        Unavailable,  // it could not be asked at all (no system bus, udisks2 missing)
        NotStarted,   // the bus could not start it
        NoAnswer,     // it did not answer in the time allowed
        Cancelled,    // the wait was given up (CancelPrivilegedOpens)
    };
    Kind kind = Kind::Refused;
    std::string reason;  // in words, its own or the system's
};

// The privileged opener may wait minutes for the user to answer the desktop's authentication dialog.
// An opener takes a token as it starts and gives up at once with a Cancelled refusal once the token is
// cancelled: CancelPrivilegedOpens cancels every token taken before it (the user stopped waiting, or the
// program closes).
uint64_t PrivilegedOpenToken();
bool PrivilegedOpenCancelled(uint64_t token);
void CancelPrivilegedOpens();

// Returns a descriptor of hostPath opened read-only, or -1 with the reason in *refusal.
using PrivilegedOpenFn = std::function<int(const std::string& hostPath, PrivilegedRefusal* refusal)>;

// Installs the privileged opener (an empty function removes it).
void SetPrivilegedOpen(PrivilegedOpenFn open);

// Why the last RawDevice::Open on this thread failed: the open's own error and, where the privileged
// opener was asked, its answer. All empty after a success.
struct OpenFailure {
    std::string path;  // the host path that was opened; empty when the name named none
    int error = 0;     // errno of the open, or of resolving the name
    bool privilegedAsked = false;
    PrivilegedRefusal privileged;  // the opener's answer, when it was asked
};
OpenFailure LastOpenFailure();
// The same in words (ErrorText): "/dev/vda: Operation not permitted; udisks2 ...", "/dev/sdb: the disk
// does not answer".
std::string LastOpenRefusal();

namespace detail {
// For RawDevice::Open: asks the installed opener; -1 when there is none (not asked) or it refuses.
int OpenWithPrivilege(const std::string& hostPath, bool* asked, PrivilegedRefusal* refusal);
void SetLastOpenFailure(OpenFailure failure);
}  // namespace detail

}  // namespace storage
