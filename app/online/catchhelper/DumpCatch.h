// The crash catcher's interface, shared by the program and the catcher library libcatchhelper.so
// (loaded at start-up, CatchHelperLoader.h). The library exports one C function,
// getBLLDumpCatchMgrExportInterface, whose result gives the dump-catch manager.
//
// Armed, the catcher holds everything a crash needs, made at start: the report file's name (in the data
// folder's crash/) and a descriptor kept free for it, an alternate signal stack, a primed backtrace, the
// report's form fields, and the argument vector of the crash-report program. On a fatal signal (or
// std::terminate) its handler only makes and writes the report with async-signal-safe calls, then, when
// an upload address was given, starts the crash-report program (_Fork and execve) and waits for it; then
// the signal is raised again, so the process ends by it as it would have without the catcher. Nothing is
// built, posted or shown inside the crashed process.
#pragma once

// The record of a crash, in the terms of the report: a Windows-style exception code for the signal
// (0xc0000005 for an access violation), the flags (0), the instruction's address and the parameters
// (for an access violation: 0 read or 1 write, and the address touched).
struct DumpExceptionRecord {
    unsigned int code = 0;
    unsigned int flags = 0;
    unsigned long long address = 0;
    unsigned int parameterCount = 0;
    unsigned long long parameters[2] = {};
};

struct DumpExceptionPointers {
    DumpExceptionRecord* record = nullptr;
};

// Told of a caught crash: the record (may be null) and the catcher's report text.
class CDumpCatchObserverBase {
public:
    virtual int OnDumpCaught(DumpExceptionPointers* info, const char* text) = 0;

protected:
    ~CDumpCatchObserverBase() = default;
};

// What the catcher needs to know at start, all absolute host paths.
struct DumpCatchSetup {
    const char* crashFolder = "";  // where the report is written (made 0700 when missing)
    const char* reporter = "";     // the crash-report program
    const char* uploadUrl = "";    // handed to the reporter; empty: no reporter runs, the report stays local
};

class IBLLDumpCatchMgr {
public:
    // Names the report file and installs the handlers; false (nothing installed) when the crash folder
    // cannot be written in. The file is made by a crash only. Arming again replaces the setup.
    virtual bool Arm(const DumpCatchSetup& setup) = 0;
    // The form fields written into the report: the version, the user id and the installation id. Control
    // characters become "?"; each is cut at 127 bytes.
    virtual void SetFormFields(const char* vform, const char* uid, const char* mcode) = 0;
    // The normal end: handlers back to the system's.
    virtual void Disarm() = 0;
    // The path a crash writes its report to; empty before Arm.
    virtual const char* GetReportPath() const = 0;

protected:
    ~IBLLDumpCatchMgr() = default;
};

class IBLLDumpCatchMgrExport {
public:
    virtual IBLLDumpCatchMgr* GetManager() = 0;

protected:
    ~IBLLDumpCatchMgrExport() = default;
};

extern "C" using GetDumpCatchMgrExportFn = IBLLDumpCatchMgrExport * (*)();
inline constexpr const char* kDumpCatchExportName = "getBLLDumpCatchMgrExportInterface";
