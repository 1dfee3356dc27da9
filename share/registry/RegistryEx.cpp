/*
 * Reads, writes and deletes registry values through one open key, key_, and one value name,
 * valueName_. Key or Attach supplies the key, and it is closed before another one replaces it and
 * on destruction. Readers ask for type and size first and then fetch the data; a missing value
 * gives a default, an empty text or null, while other errors are thrown as runtime_error with the
 * code, the name and the method. Writers turn their value into little-endian bytes and pass
 * through SetRegData.
 */
#include "RegistryEx.h"

#include <sys/utsname.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "encoding/TextCodec.h"
#include "text/StringHelpers.h"
#include "text/TextConvert.h"

namespace {

__attribute__((format(printf, 1, 2))) std::string Message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the second pass needs a copy of its own.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        // vsnprintf also writes a NUL, which needs one character more; the resize afterwards cuts
        // it off.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

// Being noreturn lets CheckDelete end in this call without a return value.
[[noreturn]] void Fail(const std::string& message) {
    throw std::runtime_error(message);
}

bool Is64BitMachine() {
    utsname u{};
    if (uname(&u) != 0) return false;
    const std::string m = u.machine;
    return m == "x86_64" || m == "aarch64" || m == "ia64";
}

}  // namespace

REGSAM RegViewAccess(REGSAM access, const std::wstring& subKey) {
    // The view flags are added only on a 64-bit machine; if uname fails, the access is left
    // unchanged too.
    if (!Is64BitMachine()) return access;
    // The search is made in lower case, so "Software\WOW6432Node\X" selects the 32-bit view
    // however it is written. Other keys get the 64-bit view.
    return access | (ChangeCaseW(subKey, true).find(L"wow6432node") != std::wstring::npos ? KEY_WOW64_32KEY
                                                                                          : KEY_WOW64_64KEY);
}

CRegistryEx::CRegistryEx(const std::wstring& subKey, const std::wstring& valueName) {
    // An empty subKey leaves the object without a key, and reading then throws until Key or Attach
    // provides one. Opening may itself throw out of the constructor.
    if (!subKey.empty()) Key(subKey);
    valueName_ = valueName;
}

CRegistryEx::~CRegistryEx() {
    Close();
}

CRegistryEx& CRegistryEx::Key(const std::wstring& subKey) {
    Close();
    const REGSAM readWrite = KEY_READ | KEY_WRITE;
    LONG rc = RegOpenKeyExW(root_, subKey.c_str(), 0,
                            selectView_ ? RegViewAccess(readWrite, subKey) : readWrite, &key_);
    if (rc != ERROR_SUCCESS) {
        key_ = nullptr;
        // Second try with read access alone, so that a key the user may not write can still be
        // read. Success here does not tell the caller that writing will fail; that shows up only
        // in SetRegData.
        rc = RegOpenKeyExW(root_, subKey.c_str(), 0, selectView_ ? RegViewAccess(KEY_READ, subKey) : KEY_READ,
                           &key_);
    }
    if (rc != ERROR_SUCCESS) {
        key_ = nullptr;
        Fail(Message("Err:%d,%s,%s", rc, WideToOem(subKey).c_str(), "CRegistryEx::Key"));
    }
    return *this;
}

void CRegistryEx::SetRootKey(HKEY root) {
    // The open key belongs to the old root, so it is closed; the next call of Key opens below the
    // new one.
    Close();
    root_ = root;
}

// Takes over the handle, which Close or the destructor will close, so the caller must not close it
// as well.
void CRegistryEx::Attach(HKEY key) {
    Close();
    key_ = key;
}

HKEY CRegistryEx::Detach() {
    HKEY key = key_;
    // Forgetting the handle keeps the destructor from closing it; closing it is now up to the
    // caller.
    key_ = nullptr;
    return key;
}

void CRegistryEx::Close() {
    if (key_) RegCloseKey(key_);
    // Clearing the handle makes a repeated Close do nothing.
    key_ = nullptr;
}

uint32_t CRegistryEx::GetDword(uint32_t defaultValue) {
    const std::string name = WideToOem(valueName_);
    if (!key_) Fail(Message("Err:hKey is null,%s,%s", name.c_str(), "CRegistryEx::GetDword"));
    DWORD type = 0, size = 0;
    // With no buffer given, the call reports only the type and the size.
    const LONG rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return defaultValue;
    if (rc != ERROR_SUCCESS) Fail(Message("Err:%d,%s,%s", rc, name.c_str(), "CRegistryEx::GetDword"));
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // A number written as text, whatever its length (a one-digit text is 4 bytes with its NUL).
        const std::wstring text = GetSz();
        if (text.empty()) return defaultValue;
        // Parsing stops at the first character that is no digit: "12abc" gives 12, and "abc" gives
        // 0, not the default. "-1" wraps to 0xFFFFFFFF.
        return static_cast<uint32_t>(std::wcstol(text.c_str(), nullptr, 10));
    }
    // The size decides here, not the type, so a binary value of four bytes is read as a number
    // too.
    if (size != 4)
        Fail(Message("Err:%d != %d,%s,%s", static_cast<int>(size), 4, name.c_str(), "CRegistryEx::GetDword"));
    uint8_t bytes[4];
    size = 4;
    const LONG rc2 = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, bytes, &size);
    if (rc2 == ERROR_FILE_NOT_FOUND) return defaultValue;
    if (rc2 != ERROR_SUCCESS) Fail(Message("Err:%d,%s,%s", rc2, name.c_str(), "CRegistryEx::GetDword"));
    // Put together from the lowest byte up, whatever the host's byte order: 10 27 00 00 gives
    // 0x2710, which is 10000.
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
           (uint32_t(bytes[3]) << 24);
}

std::wstring CRegistryEx::GetSz() {
    const std::string name = WideToOem(valueName_);
    if (!key_) Fail(Message("Err:hKey is null,%s,%s", name.c_str(), "CRegistryEx::GetSz"));
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, nullptr, &size);
    // A missing value and a stored empty text look the same to the caller.
    if (rc == ERROR_FILE_NOT_FOUND) return std::wstring();
    if (rc != ERROR_SUCCESS) Fail(Message("Err:%d,%s,%s", rc, name.c_str(), "CRegistryEx::GetSz"));
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        Fail(Message("Err:type not match(%d),%s,%s", static_cast<int>(type), name.c_str(),
                     "CRegistryEx::GetSz"));
    std::vector<uint8_t> bytes(size + 2, 0);
    rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, bytes.data(), &size);
    // A value that grew since the size was asked no longer fits the buffer and ends up here as an
    // error.
    if (rc != ERROR_SUCCESS) Fail(Message("Err:%d,%s,%s", rc, name.c_str(), "CRegistryEx::GetSz"));
    // The stored bytes are UTF-16LE text; the text ends at its first NUL.
    std::u16string units;
    // Pairs are read only while both bytes exist, so an odd last byte is dropped: 5 bytes give at
    // most two units. Stopping at the first NUL means a REG_MULTI_SZ yields just its first string.
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (u == 0) break;
        units.push_back(u);
    }
    return Utf16ToWide(units);
}

// The returned bytes belong to this object and last until the next GetBinary or FreeBinary, or
// until the object goes. Null means the value is missing, and outSize is then left untouched.
const uint8_t* CRegistryEx::GetBinary(uint32_t* outSize) {
    FreeBinary();
    const std::string name = WideToOem(valueName_);
    if (!key_) Fail(Message("Err:hRegKey is null,%s,%s", name.c_str(), "CRegistryEx::GetBinary"));
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return nullptr;
    if (rc != ERROR_SUCCESS) Fail(Message("Err:%d,%s,%s", rc, name.c_str(), "CRegistryEx::GetBinary"));
    if (type != REG_BINARY)
        Fail(Message("Err:type not match(%d),%s,%s", static_cast<int>(type), name.c_str(),
                     "CRegistryEx::GetBinary"));
    // At least one byte is allocated, so an empty value gives a non-null pointer with size 0 and
    // can be told from a missing one.
    data_.reset(new uint8_t[size ? size : 1]());
    rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, data_.get(), &size);
    if (rc != ERROR_SUCCESS) {
        // The buffer is dropped before throwing, so no partly filled data stays in the object.
        FreeBinary();
        Fail(Message("Err:%d,%s,%s", rc, name.c_str(), "CRegistryEx::GetBinary"));
    }
    if (outSize) *outSize = size;
    return data_.get();
}

void CRegistryEx::FreeBinary() {
    data_.reset();
}

// Every setter ends here. Failure is reported by throwing, so the result is 0 whenever the call
// returns.
int CRegistryEx::SetRegData(const void* bytes, uint32_t count, DWORD type) {
    const LONG rc = RegSetValueExW(key_, valueName_.c_str(), 0, type, static_cast<const BYTE*>(bytes), count);
    if (rc != ERROR_SUCCESS)
        Fail(Message("Err:%d,%s,%s", rc, WideToOem(valueName_).c_str(), "CRegistryEx::SetRegData"));
    return 0;
}

void CRegistryEx::SetDword(uint32_t value) {
    // The bytes are laid out lowest first, as GetDword reads them: 0x12345678 is stored as 78 56
    // 34 12.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    SetRegData(bytes, 4, REG_DWORD);
}

void CRegistryEx::SetBinary(const void* bytes, uint32_t count) {
    SetRegData(bytes, count, REG_BINARY);
}

void CRegistryEx::SetSz(const std::wstring& text, DWORD type) {
    if (text.empty()) {
        // An empty text is stored as zero bytes without a NUL, which GetSz reads back as empty.
        SetRegData(nullptr, 0, type);
        return;
    }
    const std::u16string units = WideToUtf16(text);
    std::vector<uint8_t> bytes;
    for (char16_t u : units)
        bytes.push_back(static_cast<uint8_t>(u)), bytes.push_back(static_cast<uint8_t>(u >> 8));
    // The closing NUL is part of the stored size: "A" is written as the four bytes 41 00 00 00.
    bytes.push_back(0), bytes.push_back(0);
    SetRegData(bytes.data(), static_cast<uint32_t>(bytes.size()), type);
}

bool CRegistryEx::DeleteValue() {
    // An empty name would address the key's default value, so it is refused here. Unlike the other
    // operations, this one reports failure by its result and does not throw.
    if (!key_ || valueName_.empty()) return false;
    const LONG rc = RegDeleteValueW(key_, valueName_.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

namespace {

// A key that is already gone is no error, but its code is returned so that the caller can tell the
// cases apart. Other codes are thrown.
LONG CheckDelete(LONG rc, const std::wstring& subKey, const char* operation) {
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return rc;
    Fail(Message("Err:%d,%s,%s", rc, WideToOem(subKey).c_str(), operation));
}

}  // namespace

LONG CRegistryEx::DelSubHKey(const std::wstring& subKey) {
    return DelSubHKey(key_, subKey);
}

LONG CRegistryEx::DelSubHKey(HKEY parent, const std::wstring& subKey) {
    if (!parent) Fail(Message("Err:hKey ==NULL,%s", "CRegistryEx::DelSubHKey"));
    // Deletes the key only when it is empty; one with values or subkeys makes CheckDelete throw.
    return CheckDelete(SHDeleteEmptyKeyW(parent, subKey.c_str()), subKey, "CRegistryEx::DelSubHKey");
}

LONG CRegistryEx::DelSubHKeyRecurse(const std::wstring& subKey) {
    return DelSubHKeyRecurse(key_, subKey);
}

LONG CRegistryEx::DelSubHKeyRecurse(HKEY parent, const std::wstring& subKey) {
    if (!parent) Fail(Message("Err:hKey ==NULL,%s", "CRegistryEx::DelSubHKeyRecurse"));
    // Removes the key with its values and everything below it, so an empty subKey would aim at the
    // contents of parent itself.
    return CheckDelete(SHDeleteKeyW(parent, subKey.c_str()), subKey, "CRegistryEx::DelSubHKeyRecurse");
}
