/*
 * Moves length-prefixed messages over a connected descriptor, a writer and a reader for each
 * direction. WriteRequest and ReadReply form one side, ReadRequest and WriteReply the other, and
 * they stay in step only while each request gets exactly one reply. Nothing is kept between calls,
 * so after a failed transfer the stream position is unknown.
 */
#include "officepreview/OfficePreviewProtocol.h"

#include "ipc/LocalSocket.h"

namespace officepreview {

namespace {

void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* in) {
    // The top byte is widened to unsigned first, since shifting 0x80 or more by 24 as an int would
    // reach the sign bit.
    return in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

bool WriteRequest(int fd, uint32_t code, const std::vector<uint8_t>& document, Millis timeout) {
    if (document.empty() || document.size() > kMaxDocumentBytes) return false;
    uint8_t header[8];
    // The length also counts the four code bytes: a 10-byte document is announced as 14.
    PutU32(header, static_cast<uint32_t>(document.size()) + 4);
    PutU32(header + 4, code);
    return ipc::WriteAll(fd, header, sizeof(header), timeout) &&
           ipc::WriteAll(fd, document.data(), document.size(), timeout);
}

bool ReadReply(int fd, std::vector<uint8_t>& picture, Millis timeout) {
    picture.clear();
    uint8_t header[4];
    if (!ipc::ReadAll(fd, header, sizeof(header), timeout)) return false;
    const auto length = static_cast<int32_t>(GetU32(header));
    if (length <= 0 || length > kMaxPictureBytes) return false;
    picture.resize(static_cast<size_t>(length));
    if (ipc::ReadAll(fd, picture.data(), picture.size(), kTransferTimeout)) return true;
    picture.clear();
    return false;
}

ReadResult ReadRequest(int fd, Request& request, Millis idle) {
    request = {};
    uint8_t header[8];
    if (!ipc::ReadAll(fd, header, 4, idle)) return ReadResult::Ended;
    const uint32_t length = GetU32(header);
    // Testing for 4 or less first keeps the subtraction from wrapping around to a huge unsigned
    // value.
    if (length <= 4 || length - 4 > kMaxDocumentBytes) return ReadResult::Refused;
    if (!ipc::ReadAll(fd, header + 4, 4, kTransferTimeout)) return ReadResult::Refused;
    request.code = GetU32(header + 4);
    request.document.resize(length - 4);
    if (!ipc::ReadAll(fd, request.document.data(), request.document.size(), kTransferTimeout)) {
        request = {};
        return ReadResult::Refused;
    }
    return ReadResult::Ok;
}

bool WriteReply(int fd, const std::vector<uint8_t>& picture) {
    // False here still sends a reply of length 0, and the function then returns true, because the
    // failure was delivered.
    const bool sent = !picture.empty() && picture.size() <= static_cast<size_t>(kMaxPictureBytes);
    uint8_t header[4];
    PutU32(header, sent ? static_cast<uint32_t>(picture.size()) : 0);
    if (!ipc::WriteAll(fd, header, sizeof(header), kTransferTimeout)) return false;
    return !sent || ipc::WriteAll(fd, picture.data(), picture.size(), kTransferTimeout);
}

}  // namespace officepreview
