/*
 * Keeps registry hives as text files and answers registry calls from them. No hive stays in memory
 * between calls: a call turns its handle into a hive number and path, takes the store lock, loads
 * the whole hive into a sorted map and looks the key up by lower-case path; a change then writes
 * the whole map back. The lock must be held from load to save, or a change made meanwhile by
 * another thread or process would be lost. Handles carry only a path, so a key deleted after
 * opening is noticed at the next value call.
 */
#include "RegistryStore.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "registry/DataFolder.h"

// An open handle, owned by the caller until RegCloseKey deletes it. It holds no pointer into a
// hive map, since the map dies with the call that loaded it.
struct RegKeyObject {
    int hive;
    std::wstring path;  // sub keys joined with "\", no leading or trailing separator
    bool writable;
};

namespace {

constexpr LONG ERROR_KEY_DELETED = 1018;

struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::wstring path;
    std::map<std::wstring, Value> values;  // by lower-case name
};

using Hive = std::map<std::wstring, Key>;  // by lower-case path; "" is the hive's root key

// Indexed by the low digit of the predefined handles, so the order must match 0x80000000 to
// 0x80000003. The names also make the file names.
const char* const kHiveNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS"};

// Built at first use, whatever the order of static objects. It is not recursive, so code holding a
// StoreLock must not take another.
std::mutex& StoreMutex() {
    static std::mutex m;
    return m;
}

std::wstring Lower(const std::wstring& text) {
    // A fixed UTF-8 locale keeps lookups independent of the program's current locale, which serves
    // as the fallback when newlocale fails.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::wstring out = text;
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(locale ? towlower_l(static_cast<wint_t>(c), locale)
                                        : towlower(static_cast<wint_t>(c)));
    return out;
}

// UTF-8 for the file; names are stored with "%", tab, CR and LF escaped.
std::string ToUtf8(const std::wstring& w) {
    std::string out;
    for (wchar_t wc : w) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

// Never fails: a bad lead byte, a cut-off sequence or a wrong continuation byte yields U+FFFD, and
// decoding resumes one byte further, so later text survives.
std::wstring FromUtf8(const std::string& s) {
    std::wstring out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // Continuation bytes announced by the lead byte, -1 if it cannot lead: 0xC3 >> 5 is 6, so
        // one follows.
        const int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        bool ok = n >= 0 && i + static_cast<size_t>(n) < s.size();
        uint32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; ok && k <= n; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(c));
        i += static_cast<size_t>(n) + 1;
    }
    return out;
}

// Works on UTF-8 bytes: longer sequences consist of bytes from 0x80 up, so an escaped character is
// never part of one. An unescaped tab or line end in a name would split the line for Load. "50%"
// becomes "50%25".
std::string Escape(const std::wstring& name) {
    std::string out;
    for (char c : ToUtf8(name)) {
        if (c == '%' || c == '\t' || c == '\r' || c == '\n') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::wstring Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A % without two hex digits after it is kept as it stands. In "50%25" the digits give 2 *
        // 16 + 5 = 37, the % itself.
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return FromUtf8(out);
}

std::string HivePath(int hive) {
    const std::string folder = DataFolder();
    return folder.empty() ? std::string() : folder + "/" + kHiveNames[hive] + ".reg";
}

Hive Load(int hive) {
    Hive h;
    h[L""] = Key{};
    const std::string path = HivePath(hive);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Values ahead of the first key line go to the root key. The pointer survives later insertions
    // because std::map does not move its elements.
    Key* current = &h[L""];
    while (std::getline(in, line)) {
        // Save ends a value line with a tab or a hex digit, so a value name starting with [ is not
        // taken for a key line. "[]" is the root key.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::wstring keyPath = Unescape(line.substr(1, line.size() - 2));
            current = &h[Lower(keyPath)];
            current->path = keyPath;
            continue;
        }
        const size_t t1 = line.find('\t');
        const size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;  // not a value line
        Value v;
        v.name = Unescape(line.substr(0, t1));
        v.type = static_cast<DWORD>(std::strtoul(line.substr(t1 + 1, t2 - t1 - 1).c_str(), nullptr, 10));
        const std::string hex = line.substr(t2 + 1);
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            if (Hex(hex[i]) < 0 || Hex(hex[i + 1]) < 0) break;
            v.data.push_back(static_cast<BYTE>(Hex(hex[i]) * 16 + Hex(hex[i + 1])));
        }
        current->values[Lower(v.name)] = std::move(v);
    }
    return h;
}

// Writes the whole hive to a temporary file, then puts it in place of the old one. Call it with
// StoreLock held, as the temporary name is the same for each writer.
bool Save(int hive, const Hive& h) {
    const std::string folder = DataFolder();
    if (folder.empty()) return false;
    ::mkdir(DataHome().c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    const std::string path = HivePath(hive);
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (const auto& [lower, key] : h) {
            out << '[' << Escape(key.path) << "]\n";
            for (const auto& [lowerName, v] : key.values) {
                out << Escape(v.name) << '\t' << v.type << '\t';
                static const char kDigits[] = "0123456789abcdef";
                for (BYTE b : v.data) out << kDigits[b >> 4] << kDigits[b & 15];
                out << '\n';
            }
        }
        // Checked before the rename, so that a write cut short by a full disk does not replace a
        // complete hive.
        if (!out.flush()) return false;
    }
    return ::rename(temp.c_str(), path.c_str()) == 0;
}

// Serialises changes between threads (the mutex) and processes (a lock file in the data folder).
class StoreLock {
public:
    // The mutex comes first, then the file lock. Without a data folder there is no file to guard,
    // and the mutex alone is held.
    StoreLock() : guard_(StoreMutex()) {
        const std::string folder = DataFolder();
        if (folder.empty()) return;
        ::mkdir(DataHome().c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would
        // hold the lock after this process closed its own.
        fd_ = ::open((folder + "/.registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

// Predefined handles are plain numbers, not pointers, so they must be recognised before key is
// dereferenced. 0x80000002 gives hive 2 with an empty path; a null handle gives false.
bool Resolve(HKEY key, int& hive, std::wstring& path, bool* writable = nullptr) {
    const uintptr_t raw = reinterpret_cast<uintptr_t>(key);
    if (raw >= 0x80000000 && raw <= 0x80000003) {
        hive = static_cast<int>(raw & 0xF);
        path.clear();
        if (writable) *writable = true;
        return true;
    }
    if (!key) return false;
    hive = key->hive;
    path = key->path;
    if (writable) *writable = key->writable;
    return true;
}

// Joins and tidies a sub key: separators collapse, no leading or trailing one.
std::wstring Join(const std::wstring& base, const wchar_t* sub) {
    // Base "A" with the sub key "\B\\C\" gives "A\B\C".
    std::wstring joined = base;
    if (sub && *sub && !joined.empty()) joined.push_back(L'\\');
    if (sub) {
        for (const wchar_t* p = sub; *p; ++p) {
            if (*p == L'\\') {
                if (!joined.empty() && joined.back() != L'\\') joined.push_back(L'\\');
            } else {
                joined.push_back(*p);
            }
        }
    }
    while (!joined.empty() && joined.back() == L'\\') joined.pop_back();
    return joined;
}

// A hive file that does not exist yet counts as writable, since Save will create it; an unknown
// data home does not.
bool HiveWritable(int hive) {
    const std::string path = HivePath(hive);
    if (path.empty()) return false;
    if (::access(path.c_str(), F_OK) == 0) return ::access(path.c_str(), W_OK) == 0;
    return true;
}

// The handle comes from new and passes to the caller, to be given back through RegCloseKey. After
// a failure *result is null.
LONG OpenOrCreate(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* result, bool create) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    int hive;
    std::wstring base;
    if (!Resolve(root, hive, base)) return ERROR_INVALID_HANDLE;
    const std::wstring path = Join(base, subKey);
    // Creating implies write access whatever `access` says, so a handle from RegCreateKeyExW can
    // set values.
    const bool wantsWrite = create || (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    StoreLock lock;
    if (wantsWrite && !HiveWritable(hive)) return ERROR_ACCESS_DENIED;
    Hive h = Load(hive);
    if (!h.count(Lower(path))) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        // Create the key and every missing parent.
        for (size_t at = 0;; ++at) {
            // For "A\B\C" this visits "A", "A\B" and "A\B\C". At npos substr takes the whole path,
            // and the loop ends.
            at = path.find(L'\\', at);
            const std::wstring prefix = path.substr(0, at);
            Key& k = h[Lower(prefix)];
            if (k.path.empty()) k.path = prefix;
            if (at == std::wstring::npos) break;
        }
        if (!Save(hive, h)) return ERROR_CANTWRITE;
    }
    *result = new RegKeyObject{hive, path, wantsWrite};
    return ERROR_SUCCESS;
}

bool HasChildren(const Hive& h, const std::wstring& lowerPath) {
    const std::wstring prefix = lowerPath + L"\\";
    auto it = h.upper_bound(lowerPath);
    return it != h.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The map is flat, so descendants are found by path prefix. With a null or empty subKey the key
// behind the handle is itself the one deleted.
LONG DeleteKey(HKEY key, const wchar_t* subKey, bool recurse) {
    int hive;
    std::wstring base;
    if (!Resolve(key, hive, base)) return ERROR_INVALID_HANDLE;
    const std::wstring path = Join(base, subKey);
    if (path.empty()) return ERROR_ACCESS_DENIED;  // a hive's root is never deleted
    StoreLock lock;
    if (!HiveWritable(hive)) return ERROR_ACCESS_DENIED;
    Hive h = Load(hive);
    const std::wstring lower = Lower(path);
    auto it = h.find(lower);
    if (it == h.end()) return ERROR_FILE_NOT_FOUND;
    if (!recurse && (!it->second.values.empty() || HasChildren(h, lower))) return ERROR_KEY_HAS_CHILDREN;
    // The separator keeps siblings out: deleting "a" takes "a\b" but leaves "ab".
    const std::wstring prefix = lower + L"\\";
    for (auto i = h.begin(); i != h.end();) {
        if (i->first == lower || i->first.compare(0, prefix.size(), prefix) == 0) {
            i = h.erase(i);
        } else {
            ++i;
        }
    }
    return Save(hive, h) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace

LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, DWORD, REGSAM access, HKEY* result) {
    return OpenOrCreate(root, subKey, access, result, false);
}

LONG RegCreateKeyExW(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* result) {
    return OpenOrCreate(root, subKey, access, result, true);
}

LONG RegCloseKey(HKEY key) {
    int hive;
    std::wstring path;
    if (!Resolve(key, hive, path)) return ERROR_INVALID_HANDLE;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(key);
    // Predefined handles were never allocated, so they must not reach delete.
    if (raw < 0x80000000 || raw > 0x80000003) delete key;
    return ERROR_SUCCESS;
}

// A null or empty valueName reads the key's default value. With data and size both null the call
// just tests for the value.
LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    int hive;
    std::wstring path;
    if (!Resolve(key, hive, path)) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    StoreLock lock;
    const Hive h = Load(hive);
    auto k = h.find(Lower(path));
    if (k == h.end()) return ERROR_KEY_DELETED;
    auto v = k->second.values.find(Lower(valueName ? valueName : L""));
    if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
    // Set ahead of the size check, so the caller learns the type even with ERROR_MORE_DATA.
    if (type) *type = v->second.type;
    const DWORD need = static_cast<DWORD>(v->second.data.size());
    if (data) {
        if (*size < need) {
            *size = need;
            return ERROR_MORE_DATA;
        }
        if (need) std::memcpy(data, v->second.data.data(), need);
    }
    if (size) *size = need;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    int hive;
    std::wstring path;
    bool writable = false;
    if (!Resolve(key, hive, path, &writable)) return ERROR_INVALID_HANDLE;
    if (!writable) return ERROR_ACCESS_DENIED;
    if (size && !data) return ERROR_INVALID_PARAMETER;
    StoreLock lock;
    // Asked again because the file's permissions may have changed since the handle was opened.
    if (!HiveWritable(hive)) return ERROR_ACCESS_DENIED;
    Hive h = Load(hive);
    auto k = h.find(Lower(path));
    if (k == h.end()) return ERROR_KEY_DELETED;
    const std::wstring name = valueName ? valueName : L"";
    // Adds the value or finds the one that differs in letter case alone; its spelling, type and
    // data are then all replaced.
    Value& v = k->second.values[Lower(name)];
    v.name = name;
    v.type = type;
    v.data.assign(data, data + size);
    return Save(hive, h) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegDeleteValueW(HKEY key, const wchar_t* valueName) {
    int hive;
    std::wstring path;
    bool writable = false;
    if (!Resolve(key, hive, path, &writable)) return ERROR_INVALID_HANDLE;
    if (!writable) return ERROR_ACCESS_DENIED;
    StoreLock lock;
    Hive h = Load(hive);
    auto k = h.find(Lower(path));
    if (k == h.end()) return ERROR_KEY_DELETED;
    // Returning here leaves the hive file untouched when there was nothing to erase.
    if (!k->second.values.erase(Lower(valueName ? valueName : L""))) return ERROR_FILE_NOT_FOUND;
    return Save(hive, h) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG SHDeleteEmptyKeyW(HKEY key, const wchar_t* subKey) {
    return DeleteKey(key, subKey, false);
}
LONG SHDeleteKeyW(HKEY key, const wchar_t* subKey) {
    return DeleteKey(key, subKey, true);
}
