// QvLogInit: the module loggers over spdlog (see QvLogInit.h).

#include "common/QvLogInit.h"

#include "encoding/TextCodec.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>
#include <vector>

namespace QvLogInit {
namespace {

// A name stays taken only while its logger is registered; a new suffix is drawn while a name is taken, and
// this many draws without a free name are treated as an error of the logging library.
constexpr int kMaxNameAttempts = 64;

// Creates a logger on sinks under prefix + a random suffix, lets configure set it up, and registers it in
// spdlog's registry. The suffix is drawn again while the name is already registered, including when another
// thread registers it between the look-up and the registration. Throws spdlog::spdlog_ex when no name is
// free.
std::shared_ptr<spdlog::logger> CreateRegisteredLogger(
    const std::string& prefix, const std::vector<spdlog::sink_ptr>& sinks,
    const std::function<void(spdlog::logger&)>& configure) {
    for (int attempt = 1;; ++attempt) {
        std::string name = prefix + MakeRandomName();
        if (spdlog::get(name) == nullptr) {
            auto logger = std::make_shared<spdlog::logger>(std::move(name), sinks.begin(), sinks.end());
            configure(*logger);
            try {
                spdlog::register_logger(logger);
                return logger;
            } catch (const spdlog::spdlog_ex&) {
                if (attempt >= kMaxNameAttempts) throw;
            }
        } else if (attempt >= kMaxNameAttempts) {
            throw spdlog::spdlog_ex("no free logger name with prefix " + prefix);
        }
    }
}

}  // namespace

// ---- CQvLog ----

CQvLog::CQvLog(std::wstring folder) : m_folder(std::move(folder)) {}

CQvLog::~CQvLog() {
    // Only this object's own logger leaves the registry: other modules' loggers keep logging.
    Uninit();
}

void CQvLog::Init() {
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t fileName[64];
    const size_t length =
        std::wcsftime(fileName, sizeof(fileName) / sizeof(fileName[0]), L"%Y-%m-%d_%H-%M-%S.log", &local);

    // A folder that cannot be created shows up when the logger's file cannot be opened.
    EnsureDirectory(m_folder);
    m_filePath = m_folder + std::wstring(fileName, length);
    m_startTime = now;
}

void CQvLog::Uninit() {
    m_ready.store(false, std::memory_order_release);
    if (m_logger != nullptr && spdlog::get(m_name) == m_logger) spdlog::drop(m_name);
}

void CQvLog::Adopt(std::shared_ptr<spdlog::logger> logger) {
    m_name = logger->name();
    m_logger = std::move(logger);
    m_ready.store(true, std::memory_order_release);
}

// ---- the three kinds ----

void ConsoleLogger::CreateLogger(const std::string& pattern) {
    try {
        std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
        Adopt(CreateRegisteredLogger("console_", sinks, [&](spdlog::logger& l) { l.set_pattern(pattern); }));
    } catch (const spdlog::spdlog_ex&) {
        m_logger.reset();
        m_ready.store(false, std::memory_order_release);
    }
}

FileLogger::FileLogger(std::wstring folder, size_t maxFileSize, size_t maxFiles)
    : CQvLog(std::move(folder)), m_maxFileSize(maxFileSize), m_maxFiles(maxFiles) {}

void FileLogger::CreateLogger(const std::string& pattern) {
    try {
        std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            EncodeUtf8(m_filePath), m_maxFileSize, m_maxFiles)};
        Adopt(CreateRegisteredLogger("rotat_logger_", sinks, [&](spdlog::logger& l) {
            l.set_pattern(pattern);
            l.set_level(spdlog::level::trace);
        }));
        spdlog::flush_on(spdlog::level::warn);
    } catch (const spdlog::spdlog_ex&) {
        m_logger.reset();
        m_ready.store(false, std::memory_order_release);
    }
}

void MultiLogger::CreateLogger(const std::string& pattern) {
    try {
        auto fileSink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(EncodeUtf8(m_filePath), true);
        fileSink->set_pattern(pattern);
        auto consoleSink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        consoleSink->set_formatter(
            std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, "\r\n"));
        std::vector<spdlog::sink_ptr> sinks{fileSink, consoleSink};
        // The sinks carry their own formatters; the logger's pattern would replace both.
        Adopt(CreateRegisteredLogger("multi_", sinks, [](spdlog::logger&) {}));
        spdlog::flush_on(spdlog::level::warn);
    } catch (const spdlog::spdlog_ex&) {
        m_logger.reset();
        m_ready.store(false, std::memory_order_release);
    }
}

// ---- LoggerMap ----

bool LoggerMap::Contains(uint32_t tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.find(tag) != m_entries.end();
}

CQvLog* LoggerMap::Find(uint32_t tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(tag);
    return it == m_entries.end() ? nullptr : it->second.logger.get();
}

CQvLog* LoggerMap::FindOrInsert(uint32_t tag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries[tag].logger.get();
}

size_t LoggerMap::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

// ---- free functions ----

bool EnsureDirectory(const std::wstring& path) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);

    namespace fs = std::filesystem;
    const std::string host = EncodeUtf8(path);
    if (host.empty()) return false;
    std::error_code error;
    for (size_t slash = host.find('/'); slash != std::string::npos; slash = host.find('/', slash + 1)) {
        if (slash == 0) continue;  // the root
        const fs::path prefix(host.substr(0, slash));
        if (!fs::exists(prefix, error)) fs::create_directory(prefix, error);
    }
    if (!fs::exists(host, error)) fs::create_directory(host, error);
    return fs::exists(host, error);
}

std::string MakeRandomName() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator for the process, seeded once: names drawn in the same second must differ.
    static std::mutex mutex;
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{static_cast<uint64_t>(device()), static_cast<uint64_t>(device()),
                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                           static_cast<uint64_t>(::getpid())};
        return std::mt19937_64(seed);
    }();
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);

    std::lock_guard<std::mutex> lock(mutex);
    std::string name;
    for (int i = 0; i < 10; ++i) name.push_back(kAlphabet[pick(generator)]);
    return name;
}

LoggerMap& GetLoggerMap() {
    // Never freed: log points may run on threads that outlive static destruction at exit.
    static LoggerMap* const map = new LoggerMap();
    return *map;
}

bool HasEngineLogger(const LoggerMap& map) {
    return map.Contains(kEngineTag);
}

CQvLog* GetEngineLogger(LoggerMap& map) {
    return map.FindOrInsert(kEngineTag);
}

void EnsureLogger(LoggerMap& map, uint64_t /*value*/, const std::wstring& /*fileName*/) {
    map.WithLock([](std::map<uint32_t, LoggerEntry>& entries) {
        LoggerEntry& entry = entries[kEngineTag];  // a new entry: empty folder, default pattern
        if (entry.logger != nullptr) return;
        auto logger = std::make_unique<MultiLogger>(entry.folder);
        logger->Init();
        logger->CreateLogger(std::string(entry.pattern));
        if (logger->Logger() != nullptr) logger->Logger()->set_level(spdlog::level::trace);
        entry.logger = std::move(logger);
    });
}

}  // namespace QvLogInit
