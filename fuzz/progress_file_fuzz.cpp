// The scan progress data file reader on an arbitrary file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "scan/progress/ProgressFile.h"
#include "scan/progress/ProgressFileReader.h"

using namespace belkor;  // the engine's own units under test

// Each input overwrites the same file, which the header reader and then the full reader are given
// by folder and name, each with a fresh snapshot to fill.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once per process, so that fuzzers running side by side don't overwrite each other's
    // input; when mkdtemp fails, /tmp itself is used.
    static const std::string folder = [] {
        char pattern[] = "/tmp/progress-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    const std::string path = folder + "/input.dat";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const std::wstring wideFolder(folder.begin(), folder.end());
    {
        ScanProgressSnapshot snapshot;
        ReadScanProgressDataHeader(wideFolder, L"input.dat", snapshot, 0);
    }
    {
        ScanProgressSnapshot snapshot;
        ReadScanProgressDataFile(wideFolder, L"input.dat", snapshot, 0);
    }
    return 0;
}
