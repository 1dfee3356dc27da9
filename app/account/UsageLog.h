// The usage log: every usage event the program reports is appended as one line of JSON to
// "usage.log" in the data folder: {"data":...,"event":"1","time":"2026-12-14T07:30:00Z"}, "data" being
// the event's JSON object, or its text as a string when the text is no JSON. The file is readable by
// the user only and stays small: past 1 MiB it moves to "usage.log.1" and a new one starts.
#pragma once

#include <mutex>
#include <string>

#include "app/account/AccountComponent.h"

class UsageLog : public AccountLogService {
public:
    // folder: host path of the data folder; empty for nowhere to write.
    explicit UsageLog(std::string folder);

    bool Send(const wchar_t* eventName, const wchar_t* text) override;

    const std::string& GetFile() const { return file_; }

private:
    std::string folder_;
    std::string file_;
    std::mutex lock_;
};
