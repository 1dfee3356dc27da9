// Tests of the logging wrapper: log file names, folders, logger names and registration,
// rotation, the logger map and the engine's log point.

#include "common/QvLogInit.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace QvLogInit;
namespace fs = std::filesystem;

namespace {

// Paths in these tests are ASCII, so narrowing and widening is a plain copy.
std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Reads in binary mode so that line endings arrive as written, which the checks for \r\n and \n
// depend on. A file that cannot be opened gives an empty string, so a missing log shows up as a
// failed content check.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// regex_match must cover the whole text, so nine or eleven characters fail, as does a lower-case
// letter.
bool IsRandomSuffix(const std::string& text) {
    return std::regex_match(text, std::regex("[A-Z0-9]{10}"));
}

// Gives each test its own new folder under /tmp, so log files from one test cannot affect the file
// checks of another.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/corvane_logging_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw on a file system error, so a folder that
        // cannot be removed does not fail the test.
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    // A log folder below the test's own folder, ending with the separator as Init expects.
    std::wstring Folder(const std::string& name) const { return Wide(m_root + "/" + name + "/"); }

    std::string m_root;
};

}  // namespace

TEST(LoggingTags, EngineTagIsTheFourCharacterConstant) {
    // The first character goes into the highest byte: q is 0x71, v 0x76, t 0x74 and g 0x67.
    EXPECT_EQ(kEngineTag, 0x71767467u);  // 'qvtg'
    EXPECT_EQ(MakeTag("qnlt"), 0x716E6C74u);
}

TEST_F(LoggingTest, InitNamesTheFileAfterTheLocalTime) {
    const std::wstring folder = Folder("logs");
    FileLogger log(folder);
    EXPECT_EQ(log.FilePath(), L"");
    EXPECT_EQ(log.Folder(), folder);

    // The clock may tick while Init runs, so the start time is checked against a range. The
    // expected name is then built from StartTime itself, not from another clock reading that could
    // be a second later.
    const time_t before = std::time(nullptr);
    log.Init();
    const time_t after = std::time(nullptr);

    ASSERT_GE(log.StartTime(), before);
    ASSERT_LE(log.StartTime(), after);
    const time_t start = log.StartTime();
    std::tm local{};
    localtime_r(&start, &local);
    char expected[64];
    std::strftime(expected, sizeof(expected), "%Y-%m-%d_%H-%M-%S.log", &local);

    EXPECT_EQ(log.FilePath(), folder + Wide(expected));
    const std::string name = Narrow(log.FilePath().substr(folder.size()));
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)"))) << name;
    EXPECT_TRUE(fs::is_directory(Narrow(folder)));
    // Init settles the path and makes the folder but builds no logger; that is left to
    // CreateLogger.
    EXPECT_FALSE(log.IsReady());
    EXPECT_EQ(log.Logger(), nullptr);
}

TEST_F(LoggingTest, EnsureDirectoryCreatesEveryMissingLevel) {
    const std::wstring path = Wide(m_root + "/one/two/");
    // Starting without the first level ensures that the checks below see folders made by this
    // call.
    ASSERT_FALSE(fs::exists(m_root + "/one"));
    EXPECT_TRUE(EnsureDirectory(path));
    EXPECT_TRUE(fs::is_directory(m_root + "/one"));
    EXPECT_TRUE(fs::is_directory(m_root + "/one/two"));
    EXPECT_TRUE(EnsureDirectory(path));  // already there

    // Without a trailing separator the last level is created as well.
    EXPECT_TRUE(EnsureDirectory(Wide(m_root + "/one/three")));
    EXPECT_TRUE(fs::is_directory(m_root + "/one/three"));

    // A level that is a file cannot hold folders.
    std::ofstream(m_root + "/file").put('x');
    // The regular file blocks the level below it, and an empty path is refused as well.
    EXPECT_FALSE(EnsureDirectory(Wide(m_root + "/file/sub/")));
    EXPECT_FALSE(EnsureDirectory(L""));
}

TEST(LoggingNames, RandomNamesAreDistinctWithinOneSecond) {
    std::set<std::string> names;
    // So many draws in a tight loop largely share the same clock second, so a name that depended
    // on the second alone would repeat. The set drops duplicates, and its final size shows whether
    // there were any.
    for (int i = 0; i < 2000; ++i) {
        const std::string name = MakeRandomName();
        ASSERT_TRUE(IsRandomSuffix(name)) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 2000u);
}

TEST(LoggingNames, RandomNamesFromManyThreadsAreDistinct) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own inner list, so the test needs no lock around the results.
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &drawn] {
            for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(MakeRandomName());
        });
    }
    // The lists may be read only after every thread has been joined.
    for (auto& thread : threads) thread.join();
    std::set<std::string> names;
    for (const auto& list : drawn) names.insert(list.begin(), list.end());
    EXPECT_EQ(names.size(), size_t(kThreads * kPerThread));
}

TEST_F(LoggingTest, LoggersCreatedInTheSameSecondGetTheirOwnNames) {
    ConsoleLogger a(L"");
    ConsoleLogger b(L"");
    // The console kind becomes ready without a prior Init, since it has no file path to settle.
    a.CreateLogger(kDefaultPattern);
    b.CreateLogger(kDefaultPattern);
    ASSERT_TRUE(a.IsReady());
    ASSERT_TRUE(b.IsReady());
    EXPECT_NE(a.Name(), b.Name());
    // spdlog refuses to register a second logger under an existing name, so distinct names are
    // what let both objects be found in the registry.
    EXPECT_EQ(spdlog::get(a.Name()), a.Logger());
    EXPECT_EQ(spdlog::get(b.Name()), b.Logger());
}

TEST_F(LoggingTest, EachKindRegistersUnderItsPrefix) {
    ConsoleLogger console(L"");
    FileLogger file(Folder("file"));
    MultiLogger multi(Folder("multi"));
    console.Init();
    file.Init();
    multi.Init();
    console.CreateLogger(kDefaultPattern);
    file.CreateLogger(kDefaultPattern);
    multi.CreateLogger(kDefaultPattern);

    struct Case {
        CQvLog* log;
        std::string prefix;
    };
    for (const Case& c : {Case{&console, "console_"}, Case{&file, "rotat_logger_"}, Case{&multi, "multi_"}}) {
        SCOPED_TRACE(c.prefix);
        ASSERT_TRUE(c.log->IsReady());
        ASSERT_NE(c.log->Logger(), nullptr);
        EXPECT_EQ(c.log->Name(), c.log->Logger()->name());
        // This has to be a fatal check: if the name were shorter than the prefix, the substr call
        // below would throw.
        ASSERT_EQ(c.log->Name().substr(0, c.prefix.size()), c.prefix);
        EXPECT_TRUE(IsRandomSuffix(c.log->Name().substr(c.prefix.size()))) << c.log->Name();
        EXPECT_EQ(spdlog::get(c.log->Name()), c.log->Logger());
    }
    EXPECT_EQ(console.FilePath(), L"");  // the console kind names no file
    // Level trace lets every message through, while the flush level makes messages from warning
    // upwards write out the buffer at once.
    EXPECT_EQ(file.Logger()->level(), spdlog::level::trace);
    EXPECT_EQ(file.Logger()->flush_level(), spdlog::level::warn);
    EXPECT_EQ(multi.Logger()->flush_level(), spdlog::level::warn);
}

TEST_F(LoggingTest, DestroyingOneLoggerLeavesTheOthersRegistered) {
    // Registered directly with spdlog, this logger would vanish if a destructor or Uninit cleared
    // the whole registry instead of dropping one name.
    auto foreign = std::make_shared<spdlog::logger>("foreign_logger_of_another_module");
    spdlog::register_logger(foreign);

    ConsoleLogger console(L"");
    console.CreateLogger(kDefaultPattern);
    MultiLogger multi(Folder("multi"));
    multi.Init();
    multi.CreateLogger(kDefaultPattern);
    std::string fileName;
    {
        FileLogger file(Folder("file"));
        file.Init();
        file.CreateLogger(kDefaultPattern);
        ASSERT_TRUE(file.IsReady());
        // The name is copied out because the object is gone once the block ends.
        fileName = file.Name();
        ASSERT_NE(spdlog::get(fileName), nullptr);
    }
    // The registry holds a shared pointer of its own, so the name disappears only because
    // destroying the object drops it there.
    EXPECT_EQ(spdlog::get(fileName), nullptr);
    EXPECT_EQ(spdlog::get(console.Name()), console.Logger());
    EXPECT_EQ(spdlog::get(multi.Name()), multi.Logger());
    EXPECT_EQ(spdlog::get("foreign_logger_of_another_module"), foreign);

    // Uninit likewise drops only its own logger.
    multi.Uninit();
    EXPECT_FALSE(multi.IsReady());
    EXPECT_EQ(spdlog::get(multi.Name()), nullptr);
    EXPECT_EQ(spdlog::get(console.Name()), console.Logger());
    EXPECT_EQ(spdlog::get("foreign_logger_of_another_module"), foreign);
    // The registry lives as long as the process, so without this drop a repeated run of the test
    // would fail to register the same name.
    spdlog::drop("foreign_logger_of_another_module");
}

TEST_F(LoggingTest, FileLoggerRotatesBySizeAndCount) {
    // The product's configuration: 50 MiB files, ten of them.
    FileLogger standard(Folder("standard"));
    // 50 * 1024 * 1024 = 52428800 bytes.
    EXPECT_EQ(standard.MaxFileSize(), 52428800u);
    EXPECT_EQ(standard.MaxFiles(), 10u);

    FileLogger log(Folder("rotating"), 1024, 2);
    log.Init();
    log.CreateLogger("%v");
    ASSERT_TRUE(log.IsReady());
    // The cast gives null if the first sink is of another type.
    auto sink = std::dynamic_pointer_cast<spdlog::sinks::rotating_file_sink_mt>(log.Logger()->sinks().at(0));
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->filename(), Narrow(log.FilePath()));

    // With its newline a line takes 100 bytes, so ten fit into 1024 and the eleventh would make
    // 1100 and forces a rotation. Sixty lines fill six files, of which the current one and two
    // rotated ones remain.
    const std::string line(99, 'x');
    for (int i = 0; i < 60; ++i) log.Logger()->trace(line);  // level trace: every message is written
    // Trace messages lie below the flush level, so without this call the sizes read below could
    // miss buffered bytes.
    log.Logger()->flush();

    const std::string base = Narrow(log.FilePath());
    // spdlog puts the rotation number before the extension, as in name.1.log, so the four
    // characters of the extension are cut off first.
    const std::string stem = base.substr(0, base.size() - 4);  // without ".log"
    for (const std::string& path : {base, stem + ".1.log", stem + ".2.log"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_LE(fs::file_size(path), 1024u);
        EXPECT_GT(fs::file_size(path), 0u);
    }
    EXPECT_FALSE(fs::exists(stem + ".3.log"));
}

TEST_F(LoggingTest, FileLoggerFlushesOnWarning) {
    FileLogger log(Folder("flush"));
    log.Init();
    log.CreateLogger(kDefaultPattern);
    ASSERT_TRUE(log.IsReady());
    log.Logger()->info("before the warning");
    log.Logger()->warn("the warning");
    // The file is read while the logger is still open. The info line is there only because the
    // warning after it flushed both.
    const std::string content = ReadFile(Narrow(log.FilePath()));
    // The messages carry no source location, so the file and line fields of the pattern print
    // nothing and only the colon between them remains.
    EXPECT_NE(content.find("[info][:] before the warning\n"), std::string::npos) << content;
    EXPECT_NE(content.find("[warning][:] the warning\n"), std::string::npos) << content;
    EXPECT_TRUE(
        std::regex_search(content, std::regex(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[info\])")))
        << content;
}

TEST_F(LoggingTest, MultiLoggerTruncatesItsFileAndEndsConsoleLinesWithCrLf) {
    MultiLogger log(Folder("multi"));
    log.Init();
    const std::string path = Narrow(log.FilePath());
    // This has to come after Init, which settles the path and makes the folder, and before
    // CreateLogger, which opens the file and must discard this text.
    std::ofstream(path) << "left over from an earlier run\n";

    log.CreateLogger(kDefaultPattern);
    ASSERT_TRUE(log.IsReady());
    log.Logger()->set_level(spdlog::level::trace);

    ::testing::internal::CaptureStdout();
    log.Logger()->warn("to both");
    // Flushing has to happen before the capture ends, or buffered console text could miss it.
    log.Logger()->flush();
    const std::string console = ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(std::regex_match(console, std::regex(R"(\[[-0-9 :.]+\]\[warning\]\[:\] to both\r\n)")))
        << console;
    // The same message ends with a bare \n here, so each sink has its own line ending. As the
    // whole file must match, the older text has to be gone too.
    const std::string file = ReadFile(path);
    EXPECT_TRUE(std::regex_match(file, std::regex(R"(\[[-0-9 :.]+\]\[warning\]\[:\] to both\n)"))) << file;
}

TEST_F(LoggingTest, CreateLoggerFailureLeavesTheObjectNotReady) {
    std::ofstream(m_root + "/file").put('x');
    // Only the two kinds that open a file are tried, because the blocked folder is what makes
    // creation fail.
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        std::unique_ptr<CQvLog> log;
        if (kind == 0) log = std::make_unique<FileLogger>(Wide(m_root + "/file/logs/"));
        if (kind == 1) log = std::make_unique<MultiLogger>(Wide(m_root + "/file/logs/"));
        log->Init();  // the folder cannot be made; Init goes on
        // spdlog throws when a log file cannot be opened; the exception must not leave
        // CreateLogger, or the checks below would not be reached.
        log->CreateLogger(kDefaultPattern);
        EXPECT_FALSE(log->IsReady());
        EXPECT_EQ(log->Logger(), nullptr);
    }
}

TEST(LoggerMapTest, LookupsAndInsertion) {
    LoggerMap map;
    EXPECT_FALSE(HasEngineLogger(map));
    EXPECT_EQ(map.Find(kEngineTag), nullptr);
    EXPECT_EQ(map.Size(), 0u);  // Find inserts nothing

    EXPECT_EQ(GetEngineLogger(map), nullptr);  // inserts an empty entry
    // This asks whether an entry exists, not whether it holds a logger: it is true here although
    // the lookup above returned null.
    EXPECT_TRUE(HasEngineLogger(map));
    EXPECT_EQ(map.Size(), 1u);
    map.WithLock([](std::map<uint32_t, LoggerEntry>& entries) {
        // Unlike operator[], at() throws on a missing key, so the check cannot create the entry it
        // is looking for.
        const LoggerEntry& entry = entries.at(kEngineTag);
        EXPECT_EQ(entry.folder, L"");
        EXPECT_EQ(entry.pattern, "[%Y-%m-%d %H:%M:%S.%e][%l][%s:%#] %v");
        EXPECT_EQ(entry.logger, nullptr);
    });

    EXPECT_FALSE(map.Contains(MakeTag("qnlt")));
    EXPECT_EQ(map.FindOrInsert(MakeTag("qnlt")), nullptr);
    EXPECT_TRUE(map.Contains(MakeTag("qnlt")));
    EXPECT_EQ(map.Size(), 2u);
}

TEST_F(LoggingTest, EnsureLoggerCreatesOneMultiLoggerPerEntry) {
    LoggerMap map;
    const std::wstring folder = Folder("host");
    // operator[] creates the entry, and the folder has to be set before EnsureLogger, which builds
    // the log path from it.
    map.WithLock([&](std::map<uint32_t, LoggerEntry>& entries) { entries[kEngineTag].folder = folder; });

    EnsureLogger(map, 0x1234, L"ignored.log");
    CQvLog* log = map.Find(kEngineTag);
    ASSERT_NE(log, nullptr);
    EXPECT_NE(dynamic_cast<MultiLogger*>(log), nullptr);
    ASSERT_TRUE(log->IsReady());
    EXPECT_EQ(log->Logger()->level(), spdlog::level::trace);
    EXPECT_EQ(log->FilePath().substr(0, folder.size()), folder);
    EXPECT_TRUE(fs::exists(Narrow(log->FilePath())));
    EXPECT_EQ(GetEngineLogger(map), log);
    EXPECT_TRUE(HasEngineLogger(map));

    EnsureLogger(map, 0, L"");
    EXPECT_EQ(map.Find(kEngineTag), log);  // an entry's logger is never replaced
    EXPECT_EQ(map.Size(), 1u);
}

// In the engine no logger is created: a log point finds nothing, writes nothing and inserts nothing.
TEST(EngineLogPointTest, FindsNoLoggerAndInsertsNothing) {
    LoggerMap& map = GetLoggerMap();
    EXPECT_EQ(&map, &GetLoggerMap());
    // The map is shared by the whole process and other code may have filled it, so the size is
    // compared with its earlier value and not with zero.
    const size_t before = map.Size();
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(EngineLogPoint(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(HasEngineLogger(map));
    EXPECT_EQ(map.Size(), before);
}

// Log points on worker threads look the map up while a module fills entries.
TEST(LoggerMapTest, LookupsRaceWithInsertions) {
    LoggerMap map;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // The threads hold references to the map and the flag, so they must be joined before these
        // go out of scope.
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The writer inserts tags 1 to 2000, far below the engine tag, so the result stays
                // null however the threads interleave. An EXPECT is used because a fatal check
                // would only leave the lambda.
                EXPECT_EQ(map.Find(kEngineTag), nullptr);
                (void)HasEngineLogger(map);
            }
        });
    }
    for (uint32_t tag = 1; tag <= 2000; ++tag) map.FindOrInsert(tag);
    // The flag is set only after the last insertion, so the readers keep looking up entries for as
    // long as the map is growing.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(map.Size(), 2000u);
}
