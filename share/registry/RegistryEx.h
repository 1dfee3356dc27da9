#pragma once
// One open registry key and one value name of it: open, read, write and delete. Failures other than
// a missing value are thrown as std::runtime_error with an "Err:" text naming the operation.

#include <cstdint>
#include <memory>
#include <string>

#include "registry/RegistryStore.h"

// The access mask with the registry view that the sub key implies (the 32-bit view for a sub key
// containing "wow6432node") on a 64-bit system; unchanged elsewhere.
REGSAM RegViewAccess(REGSAM access, const std::wstring& subKey);

class CRegistryEx {
public:
    CRegistryEx(const std::wstring& subKey = L"", const std::wstring& valueName = L"");
    ~CRegistryEx();
    CRegistryEx(const CRegistryEx&) = delete;
    CRegistryEx& operator=(const CRegistryEx&) = delete;

    // Opens the sub key of the root for reading and writing, or else for reading only.
    CRegistryEx& Key(const std::wstring& subKey);
    void SetRootKey(HKEY root);
    void Attach(HKEY key);
    HKEY Detach();
    HKEY GetKey() const { return key_; }
    void Close();
    void SetValueName(const std::wstring& name) { valueName_ = name; }
    bool GetSelectView() const { return selectView_; }
    void SetSelectView(bool on) { selectView_ = on; }

    // A missing value gives the default. A string value is read as a decimal number (an empty text
    // gives the default); any other value must be 4 bytes long.
    uint32_t GetDword(uint32_t defaultValue);
    // REG_SZ, REG_EXPAND_SZ (not expanded) or the first string of REG_MULTI_SZ; empty when missing.
    std::wstring GetSz();
    // The bytes of a REG_BINARY value, valid until the next call or FreeBinary; null when missing.
    const uint8_t* GetBinary(uint32_t* size = nullptr);
    void FreeBinary();

    int SetRegData(const void* bytes, uint32_t count, DWORD type);
    void SetDword(uint32_t value);
    void SetBinary(const void* bytes, uint32_t count);
    void SetSz(const std::wstring& text, DWORD type = REG_SZ);
    bool DeleteValue();
    LONG DelSubHKey(const std::wstring& subKey);
    LONG DelSubHKey(HKEY parent, const std::wstring& subKey);
    LONG DelSubHKeyRecurse(const std::wstring& subKey);
    LONG DelSubHKeyRecurse(HKEY parent, const std::wstring& subKey);

private:
    HKEY key_ = nullptr;
    HKEY root_ = HKEY_LOCAL_MACHINE;
    std::wstring valueName_;
    std::unique_ptr<uint8_t[]> data_;
    bool selectView_ = true;
};
