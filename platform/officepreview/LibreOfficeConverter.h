// Pictures of the first page of Office documents, made by LibreOffice run headless: the document is
// exported to PDF (its first page only) in a private folder, and that page is rendered at 96 dots per
// inch and encoded as PNG.
//
// One LibreOffice instance stays up between conversions (a cold start costs tens of seconds): it is
// started on first need with a profile of its own and an empty document held open, which keeps it from
// ending after a conversion; each conversion is a short-lived LibreOffice start that hands its work to
// that instance through LibreOffice's own one-instance channel and waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CChildProcess;

class LibreOfficeConverter {
public:
    // LibreOffice's start program ("soffice") on the search path; empty when LibreOffice is not
    // installed.
    static std::string FindLibreOffice();

    // Makes its private folder (mode 0700) under the temporary folder, for each conversion's files.
    // LibreOffice's profile lives in `profileFolder` (kept between runs: a new one costs seconds), or
    // in the private folder when that is empty.
    LibreOfficeConverter(std::string soffice, std::string profileFolder);
    ~LibreOfficeConverter();  // ends the kept instance, removes the private folder
    LibreOfficeConverter(const LibreOfficeConverter&) = delete;
    LibreOfficeConverter& operator=(const LibreOfficeConverter&) = delete;

    // The PNG of the first page of `document`, an Office document of the given code (OfficeCode); empty
    // when the code is unknown or LibreOffice cannot convert it within `timeLimit`. An instance that
    // does not finish in time is ended (the next conversion starts a new one); so is one whose
    // conversion `abandoned` calls off (asked every tenth of a second).
    std::vector<uint8_t> Convert(uint32_t code, const std::vector<uint8_t>& document,
                                 std::chrono::milliseconds timeLimit,
                                 const std::function<bool()>& abandoned = {});

    // The kept instance's process id; -1 while none runs.
    int InstancePid() const;

private:
    using Deadline = std::chrono::steady_clock::time_point;
    // Starts the kept instance unless it runs; true once it takes conversions.
    bool EnsureInstance(Deadline deadline, const std::function<bool()>& abandoned);
    void EndInstance();
    std::vector<std::string> CommonArguments() const;

    std::string soffice_;
    std::string folder_;
    std::string profile_;
    std::unique_ptr<CChildProcess> instance_;
};
