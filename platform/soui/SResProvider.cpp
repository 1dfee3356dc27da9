/*
 * Splits resource ids and serves raw resource bytes from a folder or from memory. Both providers
 * store and look up under a lower-cased (type, name) pair, so a new lookup must lower both parts
 * as well. The folder is listed once, in the constructor, and a file is opened only when its bytes
 * are asked for; files added later stay unknown.
 */
#include "soui/SResProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "soui/SQtBridge.h"

namespace SOUI {

bool SplitResId(const SStringW& id, SStringW* type, SStringW* name, const SStringW& defType) {
    size_t colon = id.find(L':');
    if (colon == SStringW::npos) {
        if (defType.empty() || id.empty()) return false;
        *type = defType;
        *name = id;
        return true;
    }
    *type = id.substr(0, colon);
    *name = id.substr(colon + 1);
    // ":a" and "a:" fail here, yet both outputs are already overwritten.
    return !type->empty() && !name->empty();
}

SResProviderFiles::SResProviderFiles(const SStringW& folder) {
    QDir root(Q(folder));
    // Files lying directly in the root are ignored. The key drops the last extension, so "a.png"
    // and "a.xml" in one type folder collide and the later one listed wins.
    for (const QFileInfo& typeDir : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir dir(typeDir.absoluteFilePath());
        for (const QFileInfo& f : dir.entryInfoList(QDir::Files))
            files_[{ToLower(W(typeDir.fileName())), ToLower(W(f.completeBaseName()))}] =
                W(f.absoluteFilePath());
    }
}

bool SResProviderFiles::HasResource(const SStringW& type, const SStringW& name) const {
    return files_.count({ToLower(type), ToLower(name)}) != 0;
}

std::optional<std::vector<char>> SResProviderFiles::GetRawBuffer(const SStringW& type,
                                                                 const SStringW& name) const {
    auto it = files_.find({ToLower(type), ToLower(name)});
    if (it == files_.end()) return std::nullopt;
    QFile f(Q(it->second));
    constexpr qint64 kMaxResource = 64 << 20;  // resources are small; a huge file is refused
    // A file removed since the listing gives nullopt, although HasResource still answers true.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxResource) return std::nullopt;
    QByteArray bytes = f.readAll();
    return std::vector<char>(bytes.begin(), bytes.end());
}

void SResProviderMemory::Add(const SStringW& type, const SStringW& name, std::string data) {
    // Adding the same type and name again replaces the earlier data.
    items_[{ToLower(type), ToLower(name)}] = std::move(data);
}

bool SResProviderMemory::HasResource(const SStringW& type, const SStringW& name) const {
    return items_.count({ToLower(type), ToLower(name)}) != 0;
}

std::optional<std::vector<char>> SResProviderMemory::GetRawBuffer(const SStringW& type,
                                                                  const SStringW& name) const {
    auto it = items_.find({ToLower(type), ToLower(name)});
    if (it == items_.end()) return std::nullopt;
    return std::vector<char>(it->second.begin(), it->second.end());
}

}  // namespace SOUI
