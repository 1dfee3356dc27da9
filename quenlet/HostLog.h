#pragma once
// The plug-in host's logger: its own build of the logging wrapper, under the host's tag, so that it
// never writes through a logger of the scan engine. Nothing is written until RegisterHostLogger has
// run (the parameter JSON asks for it with a "log" member).

#include <cstdint>

#include "common/QvLogInit.h"

inline constexpr uint32_t kHostLogTag = QvLogInit::MakeTag("qnlt");

// Creates the host's logger (file "%Y-%m-%d_%H-%M-%S.log" in the current folder and the console) at
// level trace; a second call does nothing.
void RegisterHostLogger();
// The host's logger when it exists and is ready, else null. Inserts nothing into the logger map.
QvLogInit::CQvLog* GetHostLogger();
// Drops the host's logger from the logging library's registry (library unload).
void ReleaseHostLogger();

void HostLogWarn(const char* file, int line, const char* text);
void HostLogError(const char* file, int line, const char* text);

#define QUENLET_LOG_WARN(text) HostLogWarn(__FILE__, __LINE__, text)
#define QUENLET_LOG_ERROR(text) HostLogError(__FILE__, __LINE__, text)
