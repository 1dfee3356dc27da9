// The privileged opener against a real udisksd and polkitd that the test starts on a message bus of its
// own: a normal user who may not open a loop device gets a descriptor or a refusal with its reason, and
// root gets a read-only descriptor of the device's bytes; with no bus, or no udisksd on it, the opener
// says that it could not be asked. Skipped, with the reason, where the services cannot be started or
// udisksd does not publish the device.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "storage/DeviceAccess.h"
#include "storage/RawDevice.h"
#include "storage/UdisksOpener.h"
#include "support/LoopDisk.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUdisksd = "/usr/libexec/udisks2/udisksd";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";

pid_t Start(const std::string& command, const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", ("exec " + command + " >'" + log + "' 2>&1").c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

struct Services {
    std::vector<pid_t> pids;
    ~Services() {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
            kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
    }
};

// A system bus of the test's own: everyone may send and receive anything; the services own their names.
void WriteBusConfig(const std::string& file, const std::string& socket) {
    std::ofstream(file)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << socket
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
           "eavesdrop=\"true\"/></policy></busconfig>\n";
}

// Starts the test's bus in the folder; its address, empty when it did not start.
std::string StartBus(const TempFolder& dir, Services& services) {
    const std::string socket = dir.Path() + "/bus";
    WriteBusConfig(dir.Path() + "/bus.conf", socket);
    services.pids.push_back(
        Start("dbus-daemon --nofork --nopidfile --config-file=" + dir.Path() + "/bus.conf",
              dir.Path() + "/bus.log"));
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(50ms);
    return access(socket.c_str(), F_OK) == 0 ? "unix:path=" + socket : std::string();
}

TEST(UdisksOpener, WithoutASystemBusUdisksCannotBeAsked) {
    TempFolder dir;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.Path() + "/no-bus").c_str(), 1);
    storage::PrivilegedRefusal refusal;
    const int fd = storage::OpenThroughUdisks("/dev/vda", &refusal);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(refusal.kind, storage::PrivilegedRefusal::Kind::Unavailable);
    EXPECT_NE(refusal.reason.find("no system bus"), std::string::npos) << refusal.reason;
}

// A udisks2 that takes its name on the bus and never answers the open (as one waiting for the user's
// answer to the authentication dialog does; other calls get the bus's error at once): the opener waits
// until the wait is cancelled, then gives up with a cancelled refusal, not with udisks2's.
TEST(UdisksOpener, AWaitForAUdisksThatNeverAnswersEndsWhenCancelled) {
    if (loopdisk::Output("command -v dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    TempFolder dir;
    Services services;
    const std::string address = StartBus(dir, services);
    ASSERT_FALSE(address.empty()) << "the test's bus did not start";
    sd_bus* silent = nullptr;
    ASSERT_GE(sd_bus_new(&silent), 0);
    sd_bus_set_address(silent, address.c_str());
    sd_bus_set_bus_client(silent, 1);
    ASSERT_GE(sd_bus_start(silent), 0);
    ASSERT_GE(sd_bus_request_name(silent, "org.freedesktop.UDisks2", 0), 0);
    std::atomic<int> opens{0};
    ASSERT_GE(sd_bus_add_filter(
                  silent, nullptr,
                  [](sd_bus_message* m, void* count, sd_bus_error*) {
                      if (!sd_bus_message_is_method_call(m, "org.freedesktop.UDisks2.Block", "OpenDevice"))
                          return 0;
                      ++*static_cast<std::atomic<int>*>(count);
                      return 1;  // taken, never answered
                  },
                  &opens),
              0);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop) {
            if (sd_bus_process(silent, nullptr) == 0) sd_bus_wait(silent, 50000);
        }
    });
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    storage::PrivilegedRefusal refusal;
    std::atomic<int> fd{-2};
    std::thread open([&] { fd = storage::OpenThroughUdisks("/dev/vda", &refusal); });
    for (int i = 0; i < 200 && opens == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(opens, 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fd, -2) << "the opener did not wait: " << refusal.reason;
    storage::CancelPrivilegedOpens();
    open.join();
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(refusal.kind, storage::PrivilegedRefusal::Kind::Cancelled) << refusal.reason;
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    stop = true;
    peer.join();
    sd_bus_flush_close_unref(silent);
}

TEST(UdisksOpener, ANormalUserAndRootAskUdisksForALoopDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "starting udisksd and attaching a loop device need root";
    if (access(kUdisksd, X_OK) != 0 || access(kPolkitd, X_OK) != 0 ||
        loopdisk::Output("command -v dbus-daemon").empty())
        GTEST_SKIP() << "udisksd, polkitd or dbus-daemon is not installed";
    TempFolder dir;
    loopdisk::LoopDisk disk;
    const std::string image = dir.Path() + "/disk.img";
    const std::string why = disk.Attach(image, 8 << 20, "label: dos\\nstart=2048, type=83\\n");
    if (!why.empty()) GTEST_SKIP() << why;
    loopdisk::WriteAt(image, 4096, "udisks-bytes");

    Services services;
    const std::string address = StartBus(dir, services);
    ASSERT_FALSE(address.empty()) << "the test's bus did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    // A bus without udisksd: udisks2 could not be asked.
    storage::PrivilegedRefusal absent;
    EXPECT_EQ(storage::OpenThroughUdisks(disk.Device(), &absent), -1);
    EXPECT_EQ(absent.kind, storage::PrivilegedRefusal::Kind::Unavailable) << absent.reason;
    services.pids.push_back(Start(std::string(kPolkitd) + " --no-debug", dir.Path() + "/polkitd.log"));
    services.pids.push_back(Start(std::string(kUdisksd) + " --no-debug", dir.Path() + "/udisksd.log"));

    // udisksd publishes the block devices that udev has initialised; without a udev daemon it has none.
    // Each question to the bus waits two seconds at most, and all of them twenty.
    const std::string object =
        "/org/freedesktop/UDisks2/block_devices/" + disk.Device().substr(disk.Device().rfind('/') + 1);
    const std::string busctl = "busctl --timeout=2 --address=" + address + " ";
    bool published = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!published && std::chrono::steady_clock::now() < deadline) {
        published = loopdisk::Output(busctl + "introspect org.freedesktop.UDisks2 " + object + " 2>/dev/null")
                        .find("org.freedesktop.UDisks2.Block") != std::string::npos;
        if (!published) std::this_thread::sleep_for(200ms);
    }
    if (!published) {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::string reason = "udisksd on the test's bus does not publish " + disk.Device();
        if (loopdisk::Output(busctl + "list 2>/dev/null").empty())
            reason += ": the test's dbus-daemon does not answer";
        else if (loopdisk::Output(busctl + "status org.freedesktop.UDisks2 2>/dev/null").empty())
            reason += ": udisksd did not take its name (" +
                      loopdisk::Output("tail -n 1 '" + dir.Path() + "/udisksd.log'") + ")";
        else if (access("/run/udev/data", F_OK) != 0)
            reason +=
                ": no udev daemon runs here (/run/udev/data is missing), so udisksd sees every block "
                "device as uninitialised and leaves it out";
        GTEST_SKIP() << reason;
    }

    // Root: a read-only descriptor of the device's bytes.
    storage::PrivilegedRefusal refusal;
    const int fd = storage::OpenThroughUdisks(disk.Device(), &refusal);
    ASSERT_GE(fd, 0) << refusal.reason;
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    char bytes[12] = {};
    EXPECT_EQ(pread(fd, bytes, sizeof bytes, 4096), static_cast<ssize_t>(sizeof bytes));
    EXPECT_EQ(std::string(bytes, sizeof bytes), "udisks-bytes");
    close(fd);

    // A normal user with no session: the device is opened through udisks2 or refused with polkit's reason,
    // never silently.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string result;
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            result = "setuid failed";
        } else {
            storage::SetPrivilegedOpen(storage::OpenThroughUdisks);
            uint32_t error = 0;
            const auto device =
                storage::RawDevice::Open(std::wstring(disk.Device().begin(), disk.Device().end()), &error);
            result = device ? "opened" : "refused: " + storage::LastOpenRefusal();
        }
        (void)!write(pipeFds[1], result.data(), result.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_TRUE(result == "opened" || (result.rfind("refused: ", 0) == 0 && result.size() > 9 &&
                                       result.find("no system bus") == std::string::npos))
        << result;
}

}  // namespace
