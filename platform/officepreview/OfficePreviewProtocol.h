// The exchange between the program and its Office preview program over a local pipe: one request (a
// document and its Office code) and one reply (a picture of its first page, or a failure) at a time.
// Numbers are little-endian.
//
//   request: u32 length (document bytes + 4), u32 Office code, the document
//   reply:   i32 length (0 or less: failure), the encoded picture
//
// Both sides refuse lengths above 64 MiB before allocating anything, so that a broken or hostile peer
// cannot make the other allocate gigabytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace officepreview {

using Millis = std::chrono::milliseconds;

// The program's file name in the program folder; the program starts it by that absolute path only.
inline constexpr char kProgramName[] = "OfficePreView";
// Started without arguments, the program ends with this exit code when it cannot work here (LibreOffice
// is not installed), else with 0. A parent sees the low 8 bits of it as the exit status.
inline constexpr int kUnusableExitCode = -10086;
inline constexpr uint32_t kUnusableExitStatus = static_cast<uint8_t>(kUnusableExitCode);

inline constexpr uint32_t kMaxDocumentBytes = 64u << 20;
inline constexpr int32_t kMaxPictureBytes = 64 << 20;
// How long the program converts one document at most; a reader of the reply waits a little longer.
inline constexpr Millis kConversionTimeLimit{90000};
// How long the rest of a message may take once its length has come.
inline constexpr Millis kTransferTimeout{30000};

enum OfficeCode : uint32_t { kDoc = 0, kDocx = 1, kXls = 2, kXlsx = 3, kPpt = 4, kPptx = 5 };

struct Request {
    uint32_t code = 0;
    std::vector<uint8_t> document;
};

enum class ReadResult {
    Ok,
    Ended,    // the peer closed the pipe before a message began (or no message came in time)
    Refused,  // a length out of bounds, or a message cut short: the stream is out of step
};

// The program's side.
bool WriteRequest(int fd, uint32_t code, const std::vector<uint8_t>& document, Millis timeout);
// The picture of a reply; false (picture empty) for a failure reply, a length above kMaxPictureBytes,
// a broken pipe or a reply that does not come within `timeout`.
bool ReadReply(int fd, std::vector<uint8_t>& picture, Millis timeout);

// The Office preview program's side. ReadRequest waits up to `idle` for a request to begin.
ReadResult ReadRequest(int fd, Request& request, Millis idle);
// An empty picture, or one above kMaxPictureBytes, is sent as a failure.
bool WriteReply(int fd, const std::vector<uint8_t>& picture);

}  // namespace officepreview
