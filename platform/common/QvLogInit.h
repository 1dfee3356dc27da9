#pragma once
// QvLogInit: the module loggers of the project's libraries, over spdlog.
//
// A CQvLog wraps one spdlog logger of one of three kinds (console, rotating file, file plus console) and
// names its log file after the local time it was initialised. A map from a 32-bit module tag to a
// LoggerEntry holds the logger of each module; code that logs looks its module's tag up there. Each shared
// library that links this unit has a map of its own.
//
// The engine itself never creates a logger: nothing fills the map under the engine's tag, so every log
// point of the engine (EngineLogPoint) costs one map lookup and writes nothing. A module that does log
// (the plug-in host) fills its own entry.
//
// This header does not include spdlog, so that code with log points does not depend on it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace spdlog {
class logger;
}

namespace QvLogInit {

// A module tag from four characters, with the value a four-character constant such as 'qvtg' has.
constexpr uint32_t MakeTag(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// The engine library's module tag.
constexpr uint32_t kEngineTag = MakeTag("qvtg");

// The line pattern of a new logger entry.
inline constexpr char kDefaultPattern[] = "[%Y-%m-%d %H:%M:%S.%e][%l][%s:%#] %v";

// Rotation of FileLogger: at most this many bytes a file, and this many files.
constexpr size_t kRotateFileSize = 52428800;
constexpr size_t kRotateFileCount = 10;

// One logger of one module. Init names the log file; CreateLogger makes the spdlog logger and registers it
// in spdlog's registry under a name of its own. Destroying the object (or Uninit) unregisters that one
// logger and no other.
class CQvLog {
public:
    explicit CQvLog(std::wstring folder);
    virtual ~CQvLog();
    CQvLog(const CQvLog&) = delete;
    CQvLog& operator=(const CQvLog&) = delete;

    // Names the log file after the local time ("%Y-%m-%d_%H-%M-%S.log") and creates the log folder. The
    // path is the folder and the file name joined as they are: the folder is expected to end with "/".
    virtual void Init();
    // Creates, configures and registers the logger. An error of the logging library leaves the object
    // without a logger and not ready; other exceptions pass on.
    virtual void CreateLogger(const std::string& pattern) = 0;

    // Unregisters this object's logger from spdlog's registry and clears the ready flag.
    void Uninit();

    bool IsReady() const { return m_ready.load(std::memory_order_acquire); }
    const std::shared_ptr<spdlog::logger>& Logger() const { return m_logger; }
    time_t StartTime() const { return m_startTime; }
    const std::string& Name() const { return m_name; }
    const std::wstring& FilePath() const { return m_filePath; }
    const std::wstring& Folder() const { return m_folder; }

protected:
    // Keeps a logger that CreateLogger has registered under name, and marks the object ready.
    void Adopt(std::shared_ptr<spdlog::logger> logger);

    std::shared_ptr<spdlog::logger> m_logger;
    time_t m_startTime = 0;
    std::atomic<bool> m_ready{false};
    std::string m_name;
    std::wstring m_filePath;
    std::wstring m_folder;
};

// Writes to standard output; has no log file.
class ConsoleLogger : public CQvLog {
public:
    using CQvLog::CQvLog;
    void Init() override {}
    void CreateLogger(const std::string& pattern) override;
};

// Writes to rotating log files: the file named by Init, then up to maxFiles older ones of maxFileSize
// bytes each. The size and count are parameters only so that tests can rotate with small files.
class FileLogger : public CQvLog {
public:
    explicit FileLogger(std::wstring folder, size_t maxFileSize = kRotateFileSize,
                        size_t maxFiles = kRotateFileCount);
    void CreateLogger(const std::string& pattern) override;
    size_t MaxFileSize() const { return m_maxFileSize; }
    size_t MaxFiles() const { return m_maxFiles; }

private:
    size_t m_maxFileSize;
    size_t m_maxFiles;
};

// Writes to the log file named by Init (opened truncated) and to standard output, whose lines end in
// "\r\n".
class MultiLogger : public CQvLog {
public:
    using CQvLog::CQvLog;
    void CreateLogger(const std::string& pattern) override;
};

// The logger of one module: its log folder, its line pattern and the logger once it is created.
struct LoggerEntry {
    std::wstring folder;
    std::string pattern = kDefaultPattern;
    std::unique_ptr<CQvLog> logger;
};

// The map from module tag to LoggerEntry, ordered by tag. Every operation holds the map's mutex, so log
// points on worker threads may look up while a module fills its entry. Entries are never removed and an
// entry's logger, once set, is never replaced (code filling entries through WithLock keeps to that), so a
// CQvLog* taken from the map stays valid.
class LoggerMap {
public:
    // Whether the map holds an entry under tag.
    bool Contains(uint32_t tag) const;
    // The logger of the entry under tag; null when there is no entry or it has no logger. Inserts nothing.
    CQvLog* Find(uint32_t tag) const;
    // The logger of the entry under tag, inserting an empty entry (no logger) when tag is missing.
    CQvLog* FindOrInsert(uint32_t tag);
    size_t Size() const;

    // Runs f(std::map<uint32_t, LoggerEntry>&) under the map's mutex, for code that fills entries.
    template <typename F>
    decltype(auto) WithLock(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_entries);
    }

private:
    mutable std::mutex m_mutex;
    std::map<uint32_t, LoggerEntry> m_entries;
};

// Creates every missing folder along path (at each "/", then the whole path); true when path exists now.
// One process-wide mutex is held for the whole walk.
bool EnsureDirectory(const std::wstring& path);

// Ten characters drawn from A-Z and 0-9, by one generator seeded once per process.
std::string MakeRandomName();

// The process-wide logger map, created on first use and never freed.
LoggerMap& GetLoggerMap();

// Whether map holds an entry under the engine's tag.
bool HasEngineLogger(const LoggerMap& map);
// The logger under the engine's tag, inserting an empty entry when the tag is missing.
CQvLog* GetEngineLogger(LoggerMap& map);

// For a module that logs: under the module's tag (in this library, the engine's), create the entry when
// missing; when it has no logger, create a MultiLogger on the entry's folder with the entry's pattern at
// level trace and store it. value and fileName play no part.
void EnsureLogger(LoggerMap& map, uint64_t value, const std::wstring& fileName);

// A log point of the engine: one lookup under the engine's tag, inserting nothing. The engine emits no
// messages, so nothing is written; the result is the engine's logger when one exists and is ready.
inline CQvLog* EngineLogPoint() {
    CQvLog* log = GetLoggerMap().Find(kEngineTag);
    return log != nullptr && log->IsReady() ? log : nullptr;
}

}  // namespace QvLogInit
