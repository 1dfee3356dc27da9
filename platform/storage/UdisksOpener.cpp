#include "storage/UdisksOpener.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace storage {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
// How long the user has to answer the authentication dialog.
constexpr uint64_t kAnswerTimeoutUs = 5ull * 60 * 1000 * 1000;
// How long udisks2 may take to name a device's object (it may have to start first).
constexpr uint64_t kResolveTimeoutUs = 25ull * 1000 * 1000;
// How often a wait for an answer looks whether it was cancelled.
constexpr uint64_t kCancelCheckUs = 50 * 1000;

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Slot {
    sd_bus_slot* s = nullptr;
    ~Slot() { sd_bus_slot_unref(s); }
};
struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
    std::string Text(int r, const char* what) const {
        if (e.message && *e.message) return e.message;
        return std::string(what) + ": " + std::strerror(r < 0 ? -r : r);
    }
    // Whether the bus has no udisks2 to ask: not installed, or not running and not startable.
    bool NoService() const {
        return sd_bus_error_has_name(&e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
               sd_bus_error_has_name(&e, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
               sd_bus_error_has_name(&e, "org.freedesktop.systemd1.NoSuchUnit");
    }
    // What the failed call tells of udisks2.
    PrivilegedRefusal::Kind Kind(int r) const {
        using K = PrivilegedRefusal::Kind;
        const std::string name = e.name ? e.name : "";
        if (NoService()) return K::Unavailable;
        if (r == -ETIMEDOUT || name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT)
            return K::NoAnswer;
        // The bus tried to start it (directly or through systemd) and that failed.
        if (name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0 ||
            name.rfind("org.freedesktop.systemd1.", 0) == 0)
            return K::NotStarted;
        return K::Refused;
    }
};

// Sends a method call and waits for its answer, its time-out or the cancel of the token, whichever comes
// first. 1 with the reply, 0 when cancelled, negative with the error (the bus's, or the call's own).
int CallUntilCancelled(sd_bus* bus, sd_bus_message* call, uint64_t timeoutUs, uint64_t token, Message& reply,
                       Error& error) {
    Slot slot;
    int r = sd_bus_call_async(
        bus, &slot.s, call,
        [](sd_bus_message* m, void* user, sd_bus_error*) {
            static_cast<Message*>(user)->m = sd_bus_message_ref(m);
            return 0;
        },
        &reply, timeoutUs);
    while (r >= 0 && !reply.m) {
        if (PrivilegedOpenCancelled(token)) return 0;
        r = sd_bus_process(bus, nullptr);
        if (r == 0) r = sd_bus_wait(bus, kCancelCheckUs);
    }
    if (r < 0) return r;
    if (!sd_bus_message_is_method_error(reply.m, nullptr)) return 1;
    sd_bus_error_copy(&error.e, sd_bus_message_get_error(reply.m));
    r = sd_bus_message_get_errno(reply.m);
    return r > 0 ? -r : -EIO;
}

// The udisks2 object of a block device: the one the manager resolves the path to, else the object path
// udisks2 gives a device of that name. Empty when the wait was cancelled.
std::optional<std::string> BlockObject(sd_bus* bus, const std::string& devicePath, uint64_t token) {
    Message call, reply;
    Error error;
    if (sd_bus_message_new_method_call(bus, &call.m, kService, "/org/freedesktop/UDisks2/Manager",
                                       "org.freedesktop.UDisks2.Manager", "ResolveDevice") >= 0 &&
        sd_bus_message_append(call.m, "a{sv}", 1, "path", "s", devicePath.c_str()) >= 0 &&
        sd_bus_message_append(call.m, "a{sv}", 0) >= 0) {
        const int r = CallUntilCancelled(bus, call.m, kResolveTimeoutUs, token, reply, error);
        if (r == 0) return std::nullopt;
        const char* object = nullptr;
        if (r > 0 && sd_bus_message_enter_container(reply.m, 'a', "o") >= 0 &&
            sd_bus_message_read(reply.m, "o", &object) > 0 && object)
            return object;
    }
    // Older udisks2: /org/freedesktop/UDisks2/block_devices/NAME, with bytes other than letters and
    // digits written as _XX.
    const std::string name = devicePath.substr(devicePath.find_last_of('/') + 1);
    std::string object = "/org/freedesktop/UDisks2/block_devices/";
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            object += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02x", c);
            object += hex;
        }
    }
    return object;
}

int Cancelled(PrivilegedRefusal* refusal) {
    refusal->kind = PrivilegedRefusal::Kind::Cancelled;
    refusal->reason = "the wait for udisks2 was cancelled";
    return -1;
}

}  // namespace

int OpenThroughUdisks(const std::string& devicePath, PrivilegedRefusal* refusal) {
    const uint64_t token = PrivilegedOpenToken();
    Bus bus;
    int r = sd_bus_open_system(&bus.bus);
    if (r < 0) {
        refusal->kind = PrivilegedRefusal::Kind::Unavailable;
        refusal->reason = std::string("no system bus (") + std::strerror(-r) + ")";
        return -1;
    }
    const std::optional<std::string> object = BlockObject(bus.bus, devicePath, token);
    if (!object) return Cancelled(refusal);
    Message call, reply;
    Error error;
    r = sd_bus_message_new_method_call(bus.bus, &call.m, kService, object->c_str(),
                                       "org.freedesktop.UDisks2.Block", "OpenDevice");
    if (r >= 0) r = sd_bus_message_append(call.m, "s", "r");
    if (r >= 0) r = sd_bus_message_append(call.m, "a{sv}", 0);
    // The user may be asked for a password: the call waits for the answer, or until it is cancelled.
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call.m, 1);
    if (r >= 0) r = CallUntilCancelled(bus.bus, call.m, kAnswerTimeoutUs, token, reply, error);
    if (r == 0) return Cancelled(refusal);
    if (r < 0) {
        refusal->kind = error.Kind(r);
        const std::string said = error.Text(r, "udisks2");
        switch (refusal->kind) {
            case PrivilegedRefusal::Kind::Unavailable:
                refusal->reason = "udisks2 is not installed or not running (" + said + ")";
                break;
            case PrivilegedRefusal::Kind::NoAnswer:
                refusal->reason = "udisks2 did not answer within 5 minutes (" + said + ")";
                break;
            case PrivilegedRefusal::Kind::NotStarted:
                refusal->reason = "udisks2 could not be started (" + said + ")";
                break;
            default:
                refusal->reason = said;
                break;
        }
        return -1;
    }
    int fd = -1;
    r = sd_bus_message_read(reply.m, "h", &fd);
    if (r <= 0 || fd < 0) {
        refusal->reason = "udisks2 handed over no descriptor";
        return -1;
    }
    // The descriptor belongs to the reply; ours is a copy that outlives it.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) refusal->reason = std::strerror(errno);
    return own;
}

}  // namespace storage
