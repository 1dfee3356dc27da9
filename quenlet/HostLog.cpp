/*
 * Creates the host's logger on request and writes through it. Each write looks the logger up again
 * by its tag and is dropped silently if there is none that is ready, so logging may be called
 * before registration.
 */
#include "HostLog.h"

#include <spdlog/spdlog.h>

void RegisterHostLogger() {
    QvLogInit::GetLoggerMap().WithLock([](std::map<uint32_t, QvLogInit::LoggerEntry>& entries) {
        // The index operator creates the entry if it is missing, and an entry that already has a
        // logger is left as it is.
        QvLogInit::LoggerEntry& entry = entries[kHostLogTag];
        if (entry.logger != nullptr) return;
        auto logger = std::make_unique<QvLogInit::MultiLogger>(entry.folder);
        logger->Init();
        logger->CreateLogger(std::string(entry.pattern));
        if (logger->Logger() != nullptr) logger->Logger()->set_level(spdlog::level::trace);
        entry.logger = std::move(logger);
    });
}

QvLogInit::CQvLog* GetHostLogger() {
    QvLogInit::CQvLog* log = QvLogInit::GetLoggerMap().Find(kHostLogTag);
    return log != nullptr && log->IsReady() ? log : nullptr;
}

void ReleaseHostLogger() {
    if (QvLogInit::CQvLog* log = GetHostLogger()) log->Uninit();
}

namespace {
void Write(spdlog::level::level_enum level, const char* file, int line, const char* text) {
    QvLogInit::CQvLog* log = GetHostLogger();
    if (log == nullptr || !log->Logger()) return;
    log->Logger()->log(spdlog::source_loc{file, line, ""}, level, text);
    // Flushing after each message keeps the last lines if the process dies soon after.
    log->Logger()->flush();
}
}  // namespace

void HostLogWarn(const char* file, int line, const char* text) {
    Write(spdlog::level::warn, file, line, text);
}

void HostLogError(const char* file, int line, const char* text) {
    Write(spdlog::level::err, file, line, text);
}
