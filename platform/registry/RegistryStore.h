#pragma once
// The registry of this system: keys and typed values kept by the program itself, one file per hive
// ("HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg", ...) in the data folder. The calls have the names,
// arguments and result codes of the platform's registry functions that the program uses. Key and
// value names compare without regard to letter case. There is one view of the store: the 32-bit and
// 64-bit view flags are accepted and change nothing.

#include <cstdint>

struct RegKeyObject;
using HKEY = RegKeyObject*;
using LONG = int32_t;
using DWORD = uint32_t;
using REGSAM = uint32_t;
using BYTE = uint8_t;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t(0x80000000));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t(0x80000003));

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_KEY_HAS_CHILDREN = 1020;
constexpr LONG ERROR_CANTWRITE = 1013;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

// Opens an existing key (a null or empty sub key opens the key itself). A hive file that the user
// may not write can still be opened for reading; asking for write access to it is refused.
LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, DWORD options, REGSAM access, HKEY* result);
// Opens a key, creating it and any missing parents.
LONG RegCreateKeyExW(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* result);
LONG RegCloseKey(HKEY key);
// The value's type and bytes. With no data buffer only the type and size are reported; a buffer too
// small gives ERROR_MORE_DATA with the size needed.
LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueW(HKEY key, const wchar_t* valueName);
// Deletes a sub key that has neither sub keys nor values.
LONG SHDeleteEmptyKeyW(HKEY key, const wchar_t* subKey);
// Deletes a sub key with everything below it.
LONG SHDeleteKeyW(HKEY key, const wchar_t* subKey);
