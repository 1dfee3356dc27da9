// The real program on a real (virtual) X display: it starts, shows and paints its main window, and a user
// picks places on its home page with the mouse (xdotool). Pictures of the screen are saved beside the
// test's build (copied under tests/app/shell/png when looked at). Skipped where Xvfb is missing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "HomeTiles.h"
#include "ShellFixture.h"
#include "storage/DeviceNames.h"
#include "support/LoopDisk.h"
#include "support/WindowManager.h"
#include "support/XvfbServer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs a program with its output thrown away, or its standard error written to `errors`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& errors = "/dev/null") {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool HasLine(const std::string& file, const std::string& prefix) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

std::vector<std::string> Lines(const std::string& file, const std::string& prefix) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

bool OnPath(const char* program) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The real program on an Xvfb display of its own (1300 x 800 unless told), optionally under a compositing
// manager. Skips (through Ready()) where Xvfb is missing.
class RealDisplay {
public:
    explicit RealDisplay(const std::string& runtime, const std::string& screen = "1300x800x24")
        : trace_(runtime + "/trace"), errors_(runtime + "/stderr") {
        if (!OnPath("Xvfb")) return;
        // A display of its own, whose number Xvfb picks itself.
        name_ = xvfb_.Start(screen);
        if (!name_.empty()) setenv("DISPLAY", name_.c_str(), 1);
    }
    ~RealDisplay() {
        End(program_);
        End(compositor_);
        xvfb_.Stop();
    }
    bool Ready() const { return !name_.empty(); }

    bool StartCompositor() {
        if (!OnPath("xcompmgr")) return false;
        compositor_ = Spawn({"xcompmgr"});
        std::this_thread::sleep_for(700ms);  // it takes the selection, then the program's mask follows
        return compositor_ > 0;
    }
    // Starts the program and waits for its first painted frame.
    bool StartProgram() {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unlink(trace_.c_str());  // a trace of an earlier run in the same test
        setenv("CORVANE_TRACE", trace_.c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // ended by a signal
        program_ = Spawn({CORVANE_PROGRAM}, errors_);
        unsetenv("CORVANE_TRACE");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (program_ > 0 && !HasLine(trace_, "main window painted") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(500ms);  // the last paints of the first frame
        return HasLine(trace_, "main window painted");
    }
    // The X window of the program's main window.
    static std::string MainWindowId() {
        return loopdisk::Output("xdotool search --onlyvisible --name 'Delvora Data Recovery' | head -n 1");
    }
    // A picture of the whole screen, saved beside the test's build; null when it could not be taken.
    QImage Grab(const std::string& file) {
        const std::string out = std::string(CORVANE_TEST_OUT_DIR) + "/" + file;
        pid_t grab = Spawn({SCREEN_GRAB_PROGRAM, out});
        int status = 0;
        waitpid(grab, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return QImage();
        return QImage(QString::fromStdString(out));
    }

    // Waits up to `limit` for the program to end; true when it did.
    bool WaitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(program_, &status, WNOHANG) == program_) {
                program_ = -1;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // What the program wrote on its standard error.
    std::string Errors() const {
        std::ifstream in(errors_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string trace_, errors_, name_;
    XvfbServer xvfb_;
    pid_t compositor_ = -1, program_ = -1;
};

// The share of near-black pixels and the mean brightness (0-255) inside a rectangle of a screenshot.
struct Shade {
    double black = 0, mean = 0;
};
Shade ShadeOf(const QImage& shot, const QRect& area) {
    long dark = 0, sum = 0, n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            QRgb p = shot.pixel(x, y);
            int v = (qRed(p) + qGreen(p) + qBlue(p)) / 3;
            dark += v < 16;
            sum += v;
            ++n;
        }
    return n ? Shade{double(dark) / n, double(sum) / n} : Shade{};
}

}  // namespace

class ScreenshotTest : public ShellTest {
protected:
    // Starts Xvfb on a free display and the program on it, and waits for its first paint.
    void StartProgram() {
        display_.emplace(runtime_.Path());
        ASSERT_TRUE(display_->Ready());
        ASSERT_TRUE(display_->StartProgram());
    }

    bool WaitFor(const std::string& prefix, std::chrono::steady_clock::time_point deadline) {
        while (!HasLine(trace_, prefix) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return HasLine(trace_, prefix);
    }

    QImage Grab(const std::string& name) {
        QImage shot = display_->Grab(name + ".png");
        EXPECT_FALSE(shot.isNull());
        return shot;
    }
    // A picture of the screen once it `shows` what the test waits for (the program has drawn what a
    // click changed), or the last one taken after 10 s.
    template <class Shows>
    QImage GrabWhen(const std::string& name, Shows shows) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        QImage shot = Grab(name);
        while (!shot.isNull() && !shows(shot) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            shot = Grab(name);
        }
        return shot;
    }

    void TearDown() override {
        display_.reset();
        ShellTest::TearDown();
    }

    std::string trace_ = runtime_.Path() + "/trace";
    std::optional<RealDisplay> display_;
};

TEST_F(ScreenshotTest, TheRealProgramPaintsItsMainWindow) {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    StartProgram();
    const QImage shot = Grab("main_window_xvfb");
    ASSERT_EQ(shot.size(), QSize(1300, 800));
    // The window covers the middle of the screen, whose background is black.
    EXPECT_NE(shot.pixel(650, 400) & 0xFFFFFF, 0u);
}

// A tip over the main window ("Please select a device to scan!": video recovery lists no volume here, so
// nothing is selected when Start scan is clicked): the main window (centred: 1214 x 734 at 43,33) is
// dimmed, not blacked out, and nothing round the dialog turns into a black frame, with and without a
// compositor.
TEST_F(ScreenshotTest, TheModalMaskDimsTheOwnerWithAndWithoutACompositor) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    for (bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "with a compositor" : "without a compositor");
        display_.emplace(runtime_.Path());
        if (compositor && !display_->StartCompositor()) GTEST_SKIP() << "xcompmgr is not installed";
        ASSERT_TRUE(display_->StartProgram());
        const QRect window(43, 33, 1214, 734);
        loopdisk::Run("xdotool mousemove 158 349 click 1");  // video recovery
        std::this_thread::sleep_for(400ms);
        loopdisk::Run("xdotool mousemove 1126 677 click 1");  // Start scan
        std::this_thread::sleep_for(1500ms);
        const QImage shot = Grab(compositor ? "select_tip_composited_xvfb" : "select_tip_xvfb");
        ASSERT_EQ(shot.size(), QSize(1300, 800));
        const Shade owner = ShadeOf(shot, window);
        EXPECT_LT(owner.black, 0.002);  // a black mask or a 7-pixel black frame would be far more
        EXPECT_GT(owner.mean, 100);
        // Dimmed: the white caption bar is no longer white.
        EXPECT_LT(ShadeOf(shot, QRect(300, 40, 400, 30)).mean, 240);
        // OK ends the tip; closing, with nothing found to remind of, ends the program. An ordinary start
        // and close print nothing on the terminal.
        loopdisk::Run("xdotool mousemove 698 433 click 1");  // OK
        std::this_thread::sleep_for(400ms);
        loopdisk::Run("xdotool mousemove 1233 57 click 1");  // the close button
        EXPECT_TRUE(display_->WaitForExit(20s));
        EXPECT_EQ(display_->Errors(), "");
    }
}

// The window manager learns the layout's minimum size; a window made smaller from outside (no window
// manager here to refuse it) grows back, so its caption buttons stay inside.
TEST_F(ScreenshotTest, TheMainWindowKeepsItsMinimumSize) {
    if (!OnPath("Xvfb") || !OnPath("xprop") || !OnPath("xdotool"))
        GTEST_SKIP() << "Xvfb, xprop or xdotool is not installed";
    StartProgram();
    const std::string id = RealDisplay::MainWindowId();
    ASSERT_FALSE(id.empty());
    EXPECT_NE(loopdisk::Output("xprop -id " + id + " WM_NORMAL_HINTS")
                  .find("program specified minimum size: 920 by 580"),
              std::string::npos);
    loopdisk::Run("xdotool windowsize " + id + " 300 200");
    std::this_thread::sleep_for(1s);
    const std::string geometry = loopdisk::Output("xdotool getwindowgeometry " + id);
    EXPECT_NE(geometry.find("Geometry: 920x580"), std::string::npos) << geometry;
    const QImage shot = Grab("min_size_xvfb");
    ASSERT_EQ(shot.size(), QSize(1300, 800));
    // The close button's cross, 24 pixels in from the right edge of the caption bar, is drawn.
    EXPECT_LT(ShadeOf(shot, QRect(43 + 920 - 34, 33 + 14, 20, 20)).mean, 250);
    EXPECT_GT(ShadeOf(shot, QRect(43 + 920 - 34, 33 + 14, 20, 20)).mean, 16);
}

// On a 1400 x 900 screen at 150 % (Qt's font DPI of 144), under a window manager, the main window opens
// inside the screen, its caption buttons with it, and the window manager learns a minimum size that the
// screen holds.
TEST_F(ScreenshotTest, TheMainWindowFitsASmallScreenAt150Percent) {
    if (!OnPath("Xvfb") || !OnPath("xprop") || !OnPath("xwininfo") || !OnPath("xdotool") ||
        !OnPath("openbox"))
        GTEST_SKIP() << "Xvfb, xprop, xwininfo, xdotool or openbox is not installed";
    display_.emplace(runtime_.Path(), "1400x900x24");
    ASSERT_TRUE(display_->Ready());
    x11::WindowManager wm;
    ASSERT_TRUE(wm.Start());
    setenv("QT_FONT_DPI", "144", 1);
    const bool started = display_->StartProgram();
    unsetenv("QT_FONT_DPI");
    ASSERT_TRUE(started);
    const std::string id = RealDisplay::MainWindowId();
    ASSERT_FALSE(id.empty());
    const std::string hints = loopdisk::Output("xprop -id " + id + " WM_NORMAL_HINTS");
    const size_t at = hints.find("program specified minimum size:");
    ASSERT_NE(at, std::string::npos) << hints;
    int minWidth = 0, minHeight = 0;
    ASSERT_EQ(sscanf(hints.c_str() + at, "program specified minimum size: %d by %d", &minWidth, &minHeight),
              2);
    EXPECT_LE(minWidth, 1400) << hints;
    EXPECT_LE(minHeight, 900) << hints;
    // Where X shows it once the window manager has placed it.
    const auto inside = [](const x11::Geometry& g) {
        return g.x >= 0 && g.y >= 0 && g.x + g.width <= 1400 && g.y + g.height <= 900;
    };
    x11::Geometry shown = x11::GeometryOf(std::stoul(id));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!inside(shown) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        shown = x11::GeometryOf(std::stoul(id));
    }
    EXPECT_TRUE(inside(shown)) << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
    EXPECT_GT(shown.width, 1214) << "not laid out at 150 %";
    Grab("main_window_1400x900_150_xvfb");
}

namespace {

// Where the home page puts things at 100 %, relative to the main window (resources/main: tiles of
// 248 x 72 pixels on a 264 x 88 pitch, three to a row; a group's title and gaps take 57 pixels).
constexpr int kFirstGridTop = 154, kTileLeft = 300, kTileWidth = 248, kTileHeight = 72;
constexpr int kPitchX = 264, kPitchY = 88, kGroupGap = 57, kColumns = 3, kViewBottom = 607;

int Rows(int tiles) {
    return (tiles + kColumns - 1) / kColumns;
}

// The main window's position on the screen: the largest visible window on the test's own display.
QPoint MainWindowPosition() {
    const std::string geometry =
        loopdisk::Output("xdotool search --onlyvisible --name . getwindowgeometry %@ 2>/dev/null");
    QPoint best;
    int bestArea = 0, x = 0, y = 0;
    std::istringstream in(geometry);
    for (std::string line; std::getline(in, line);) {
        int w = 0, h = 0;
        if (sscanf(line.c_str(), " Position: %d,%d", &x, &y) == 2) continue;
        if (sscanf(line.c_str(), " Geometry: %dx%d", &w, &h) == 2 && w * h > bestArea) {
            bestArea = w * h;
            best = QPoint(x, y);
        }
    }
    return best;
}

}  // namespace

// With a partitioned image on a loop device the program lists the disk and its partitions, hides the
// groups without tiles, offers the four places, keeps one selection across the grids, and Start scan
// hands the selected place on (recorded in the trace). Each scan really starts and leaves the home page,
// so the program is started again for the next.
TEST_F(ScreenshotTest, AUserPicksPlacesOnTheHomePage) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    constexpr uint64_t kMiB = 1ull << 20;
    const std::string image = runtime_.Path() + "/disk.img";
    loopdisk::LoopDisk disk;
    const std::string why = disk.Attach(image, loopdisk::kMixedDiskBytes, loopdisk::kMixedDiskTable);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<std::string> drives = storage::ListPhysicalDrives();
    ASSERT_NE(std::find(drives.begin(), drives.end(), disk.Device()), drives.end()) << "no physical drive";
    struct stat diskStat {};
    ASSERT_EQ(stat(disk.Device().c_str(), &diskStat), 0) << disk.Device();
    const dev_t diskDevice = diskStat.st_rdev;

    StartProgram();
    const QPoint window = MainWindowPosition();
    const auto click = [&](QPoint at) {
        at += window;
        ASSERT_TRUE(loopdisk::Run("xdotool mousemove " + std::to_string(at.x()) + " " +
                                  std::to_string(at.y()) + " click 1"));
        std::this_thread::sleep_for(400ms);
    };
    const auto tileCentre = [](int gridTop, int index) {
        return QPoint(kTileLeft + kPitchX * (index % kColumns) + kTileWidth / 2,
                      gridTop + kPitchY * (index / kColumns) + kTileHeight / 2);
    };
    const auto counts = [&](int mode) {
        const auto lines = Lines(trace_, "home mode " + std::to_string(mode) + " tiles");
        std::array<int, kTileListCount> n{};
        if (!lines.empty())
            sscanf(lines.back().c_str(), "home mode %*d tiles %d %d %d %d", &n[0], &n[1], &n[2], &n[3]);
        return n;
    };
    size_t scans = 0;
    const auto startScan = [&]() -> std::string {
        click({1083, 644});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Lines(trace_, "scan location").size() == scans && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        const auto lines = Lines(trace_, "scan location");
        return lines.size() > scans++ ? lines.back() : "no scan";
    };

    // The first mode shows volumes and places only: the disks' group is hidden, so the places' grid
    // follows the volumes'. The Recycle Bin's scan names no device.
    const auto first = counts(0);
    EXPECT_EQ(first[2], 0);
    EXPECT_EQ(first[3], 4);
    int gridTop = kFirstGridTop;
    for (int list = 0; list < 3; ++list)
        if (first[list] > 0) gridTop += Rows(first[list]) * kPitchY + kGroupGap;
    click(tileCentre(gridTop, kPlaceRecycleBin));
    Grab("home_xvfb_places");
    EXPECT_NE(startScan().find("kind 0 disk 0 offset 0 size 0 drive - mode 8"), std::string::npos);

    // Deep recovery lists the loop device as a disk, and its two partitions and the free space after
    // them as places, where the program itself puts them. A disk's number is its place among the
    // machine's whole disks, loop devices of other programs included, which come and go at any time: the
    // test finds the loop disk's tiles by the device the program's trace names for each, and when a disk
    // moved the number between the listing and Start scan, the program refuses the scan and says so (the
    // tile's device changed), and the test starts it again.
    struct Tiles {
        uint64_t number = 0;  // the loop device's drive number in the program's listing
        QPoint part, disk;    // the centres of the first partition's tile and the disk's
    };
    // The program started in deep recovery and where it put the loop disk's tiles; nothing after a failure.
    const auto startInDeepRecovery = [&]() -> std::optional<Tiles> {
        StartProgram();  // a new trace
        scans = 0;
        const size_t listed = Lines(trace_, "home mode 3 tiles").size();
        click({115, 92 + 56 * 3});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Lines(trace_, "home mode 3 tiles").size() == listed &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        if (Lines(trace_, "home mode 3 tiles").size() == listed) {
            ADD_FAILURE() << "deep recovery listed no tiles";
            return std::nullopt;
        }
        const std::array<int, kTileListCount> shown = counts(3);
        int tops[kTileListCount] = {};
        gridTop = kFirstGridTop;
        for (int list = 0; list < kTileListCount; ++list) {
            tops[list] = gridTop;
            if (shown[list] > 0) gridTop += Rows(shown[list]) * kPitchY + kGroupGap;
        }
        // The listing's tiles are the lines just before its counts.
        const std::vector<std::string> lines = Lines(trace_, "home mode 3 tile ");
        size_t total = 0;
        for (int n : shown) total += n;
        if (lines.size() < total) {
            ADD_FAILURE() << "the trace names " << lines.size() << " tiles of " << total;
            return std::nullopt;
        }
        Tiles tiles;
        bool disk = false, part = false;
        int partList = -1, secondList = -1, freeList = -1;  // the grids of the loop disk's places
        for (size_t at = lines.size() - total; at < lines.size(); ++at) {
            int list = 0, index = 0, kind = 0;
            unsigned long long number = 0, offset = 0;
            char device[32] = {};
            if (sscanf(lines[at].c_str(), "home mode 3 tile %d %d kind %d disk %llu offset %llu device %31s",
                       &list, &index, &kind, &number, &offset, device) != 6 ||
                device != std::to_string(diskDevice))
                continue;
            if (kind == kLocationDisk) {
                disk = true;
                tiles.number = number;
                tiles.disk = tileCentre(tops[list], index);
            } else if (kind == kLocationPartition && offset == kMiB) {
                part = true;
                partList = list;
                tiles.part = tileCentre(tops[list], index);
            } else if (kind == kLocationPartition && offset == 62 * kMiB) {
                secondList = list;
            } else if (kind == kLocationUnallocated && offset == 122 * kMiB) {
                freeList = list;
            }
        }
        if (!disk || !part) {
            std::string listing;
            for (size_t at = lines.size() - total; at < lines.size(); ++at) listing += lines[at] + "\n";
            ADD_FAILURE() << "the loop disk (device " << diskDevice
                          << ") or its first partition has no tile:\n"
                          << listing;
            return std::nullopt;
        }
        // The second partition and the free space after it are places beside the first.
        EXPECT_EQ(secondList, partList);
        EXPECT_EQ(freeList, partList);
        return tiles;
    };
    // Starts the program in deep recovery, lets `pick` choose on its tiles and starts the scan: the tiles and
    // the scan's trace line; again while the loop disk moved before the scan started. Nothing after a
    // failure or a skip (`skip` then says why).
    std::string skip;
    const auto pickAndScan =
        [&](const std::function<void(const Tiles&)>& pick) -> std::optional<std::pair<Tiles, std::string>> {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::optional<Tiles> tiles = startInDeepRecovery();
            if (!tiles) return std::nullopt;
            if (tiles->disk.y() + kTileHeight / 2 > kViewBottom) {
                skip = "this machine's tiles push the disk out of view";
                return std::nullopt;
            }
            const size_t moved = Lines(trace_, "the tile's device changed").size();
            pick(*tiles);
            const std::string scan = startScan();
            if (Lines(trace_, "the tile's device changed").size() == moved)
                return std::make_pair(*tiles, scan);
        }
        skip = "the machine's disks moved the loop disk before each of 10 scans started";
        return std::nullopt;
    };

    // The pictures are taken once the program has drawn what the clicks changed.
    const auto border = [&](QPoint tile) { return window + tile - QPoint(kTileWidth / 2, 0); };
    QPoint partBorder;
    QImage partShot;
    const auto partScan = pickAndScan([&](const Tiles& tiles) {
        partBorder = border(tiles.part);
        const QRgb unchosen = Grab("home_xvfb_deep").pixel(partBorder);
        click(tiles.part);
        partShot =
            GrabWhen("home_xvfb_partition", [&](const QImage& s) { return s.pixel(partBorder) != unchosen; });
    });
    if (!partScan && !HasFailure()) GTEST_SKIP() << skip;
    ASSERT_TRUE(partScan);
    EXPECT_NE(partScan->second.find("kind 3 disk " + std::to_string(partScan->first.number) +
                                    " offset 1048576 size 62914560"),
              std::string::npos)
        << partScan->second;

    QImage shot;
    const auto diskScan = pickAndScan([&](const Tiles& tiles) {
        click(tiles.part);
        click(tiles.disk);
        const QPoint diskBorder = border(tiles.disk);
        shot = GrabWhen("home_xvfb_disk",
                        [&](const QImage& s) { return s.pixel(diskBorder) == partShot.pixel(partBorder); });
    });
    if (!diskScan && !HasFailure()) GTEST_SKIP() << skip;
    ASSERT_TRUE(diskScan);
    const Tiles& again = diskScan->first;
    EXPECT_NE(
        diskScan->second.find("kind 0 disk " + std::to_string(again.number) + " offset 0 size 209715200"),
        std::string::npos)
        << diskScan->second;
    // One selection: the partition's tile has lost the highlight its border had while it was chosen,
    // and the disk's tile has it.
    EXPECT_NE(partShot.pixel(partBorder), shot.pixel(border(again.part)));
    EXPECT_EQ(partShot.pixel(partBorder), shot.pixel(border(again.disk)));
}
