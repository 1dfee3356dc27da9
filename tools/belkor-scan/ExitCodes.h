#pragma once
// belkor-scan's exit status. Scripts test these: a value, once given a meaning, keeps it.

enum ExitCode : int {
    kExitDone = 0,    // finished; everything asked for was written
    kExitFailed = 1,  // nothing was scanned or nothing usable came of it: the input could not be read, an
                      // output path was refused, the scan or the volume could not be opened, --want matched
                      // nothing
    kExitUsage = 2,   // the command line is wrong
    kExitIncomplete = 3,     // finished, but some output could not be written (the count is printed), a
                             // standard output closed by its reader among them
    kExitUnreadable = 4,     // finished and everything was written, but some sectors could not be read: the
                             // scan or the volume missed them (the count, and the records lost with them,
                             // are printed), or exported files hold zeros for them (each is named)
    kExitInternalError = 5,  // the engine ended the scan on an internal error (it is printed); what was
                             // found until then is written
    // 6 and up: kept for further outcomes of a finished scan
    kExitInterrupted = 130,  // stopped by SIGINT (Ctrl-C): during the scan, what was found so far is
                             // written; during the listing or the export, what was written is kept; while
                             // the source is opened, nothing is written
    kExitTerminated = 143,   // stopped by SIGTERM, likewise
};
