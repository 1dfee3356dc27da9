#include "storage/UdisksOpener.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace storage {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
// How long the user has to answer the authentication dialog.
constexpr uint64_t kAnswerTimeoutUs = 5ull * 60 * 1000 * 1000;

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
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
};

// The udisks2 object of a block device: the one the manager resolves the path to, else the object path
// udisks2 gives a device of that name.
std::string BlockObject(sd_bus* bus, const std::string& devicePath) {
    Message call, reply;
    Error error;
    if (sd_bus_message_new_method_call(bus, &call.m, kService, "/org/freedesktop/UDisks2/Manager",
                                       "org.freedesktop.UDisks2.Manager", "ResolveDevice") >= 0 &&
        sd_bus_message_append(call.m, "a{sv}", 1, "path", "s", devicePath.c_str()) >= 0 &&
        sd_bus_message_append(call.m, "a{sv}", 0) >= 0 &&
        sd_bus_call(bus, call.m, 0, &error.e, &reply.m) >= 0 &&
        sd_bus_message_enter_container(reply.m, 'a', "o") >= 0) {
        const char* object = nullptr;
        if (sd_bus_message_read(reply.m, "o", &object) > 0 && object) return object;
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

}  // namespace

int OpenThroughUdisks(const std::string& devicePath, PrivilegedRefusal* refusal) {
    Bus bus;
    int r = sd_bus_open_system(&bus.bus);
    if (r < 0) {
        refusal->unavailable = true;
        refusal->reason = std::string("no system bus (") + std::strerror(-r) + ")";
        return -1;
    }
    const std::string object = BlockObject(bus.bus, devicePath);
    Message call, reply;
    Error error;
    r = sd_bus_message_new_method_call(bus.bus, &call.m, kService, object.c_str(),
                                       "org.freedesktop.UDisks2.Block", "OpenDevice");
    if (r >= 0) r = sd_bus_message_append(call.m, "s", "r");
    if (r >= 0) r = sd_bus_message_append(call.m, "a{sv}", 0);
    // The user may be asked for a password: the call waits for the answer.
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call.m, 1);
    if (r >= 0) r = sd_bus_call(bus.bus, call.m, kAnswerTimeoutUs, &error.e, &reply.m);
    if (r < 0) {
        refusal->unavailable = error.NoService();
        refusal->reason = refusal->unavailable
                              ? "udisks2 is not installed or not running (" + error.Text(r, "udisks2") + ")"
                              : error.Text(r, "udisks2");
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
