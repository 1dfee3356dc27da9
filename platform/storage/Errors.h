#pragma once
// Windows system error codes that the engine tests, and the mapping from Linux errno values to them.
//
// The engine tests the Windows error numbers (GetLastError); the stand-in reports the same numbers so
// that code such as DiskReader::IsDeviceLostError tests them directly.

#include <cstdint>
#include <string>

namespace storage {

namespace winerr {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;        // ERROR_FILE_NOT_FOUND (device-lost)
inline constexpr uint32_t kPathNotFound = 3;        // ERROR_PATH_NOT_FOUND
inline constexpr uint32_t kTooManyOpenFiles = 4;    // ERROR_TOO_MANY_OPEN_FILES
inline constexpr uint32_t kAccessDenied = 5;        // ERROR_ACCESS_DENIED
inline constexpr uint32_t kInvalidHandle = 6;       // ERROR_INVALID_HANDLE
inline constexpr uint32_t kNotEnoughMemory = 8;     // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kNotReady = 21;           // ERROR_NOT_READY
inline constexpr uint32_t kCrc = 23;                // ERROR_CRC: "data error", an unreadable sector
inline constexpr uint32_t kHandleEof = 38;          // ERROR_HANDLE_EOF: a read that came back short
inline constexpr uint32_t kNotSupported = 50;       // ERROR_NOT_SUPPORTED
inline constexpr uint32_t kInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kBusy = 170;              // ERROR_BUSY
inline constexpr uint32_t kFilenameTooLong = 206;   // ERROR_FILENAME_EXCED_RANGE
inline constexpr uint32_t kNoSuchDevice = 433;      // ERROR_NO_SUCH_DEVICE (device-lost)
inline constexpr uint32_t kOperationAborted = 995;  // ERROR_OPERATION_ABORTED: a cancelled request
inline constexpr uint32_t kFileInvalid =
    1006;                                    // ERROR_FILE_INVALID: volume altered, handle stale (device-lost)
inline constexpr uint32_t kIoDevice = 1117;  // ERROR_IO_DEVICE
inline constexpr uint32_t kNoSystemResources = 1450;  // ERROR_NO_SYSTEM_RESOURCES
inline constexpr uint32_t kTimeout = 1460;            // ERROR_TIMEOUT
inline constexpr uint32_t kGenFailure = 31;           // ERROR_GEN_FAILURE: anything without a closer match
}  // namespace winerr

// Maps an errno value to the Windows error code the engine expects. 0 maps to 0.
uint32_t WinErrorFromErrno(int err);

// An errno of the storage layer in words: the system's, but for ETIMEDOUT, which it answers when a disk
// (or the file system of an image) did not answer within a bounded wait (BoundedWait.h, SourceAnswers.h),
// never a network connection's time-out: "the disk does not answer".
std::string ErrorText(int err);

}  // namespace storage
