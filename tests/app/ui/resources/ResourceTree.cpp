/*
 * Indexes resource files by lower-cased type and name while the constructor scans the folders,
 * then answers lookups from that index alone. The constructor fills the map once; the const
 * queries go through it, and only loading a document opens a file again.
 */
#include "ResourceTree.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace corvane_test {

std::string Lower(std::string s) {
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

ResourceTree::ResourceTree(std::vector<fs::path> roots) {
    static const std::set<std::string> kExtensions = {".xml", ".png", ".ico", ".ttf", ".gif"};
    for (const fs::path& root : roots) {
        std::error_code ec;
        // With the error code, a root that cannot be opened yields an empty range instead of
        // throwing.
        for (const auto& typeDir : fs::directory_iterator(root, ec)) {
            if (!typeDir.is_directory()) continue;
            const std::string type = typeDir.path().filename().string();
            for (const auto& file : fs::directory_iterator(typeDir.path(), ec)) {
                if (!file.is_regular_file() || !kExtensions.count(Lower(file.path().extension().string())))
                    continue;
                const std::string name = file.path().stem().string();
                // Extensions are not in the key, so a.png and a.gif in one type folder share an
                // entry and count as duplicates.
                Entry& e = entries_[{Lower(type), Lower(name)}];
                if (e.id.empty()) e.id = type + ":" + name;
                e.files.push_back(file.path());
            }
        }
    }
}

std::optional<fs::path> ResourceTree::Find(const std::string& id, const std::string& defType) const {
    // "LAYOUT:Main" splits into LAYOUT and Main, ignoring defType; "LAYOUT:" has an empty name and
    // finds nothing.
    const size_t colon = id.find(':');
    std::string type = colon == std::string::npos ? defType : id.substr(0, colon);
    std::string name = colon == std::string::npos ? id : id.substr(colon + 1);
    if (type.empty() || name.empty()) return std::nullopt;
    auto it = entries_.find({Lower(type), Lower(name)});
    if (it == entries_.end()) return std::nullopt;
    // Files are kept in scan order, so the front one comes from the earliest root.
    return it->second.files.front();
}

std::vector<std::string> ResourceTree::Duplicates() const {
    std::vector<std::string> out;
    for (const auto& [key, e] : entries_)
        if (e.files.size() > 1) out.push_back(e.id);
    return out;
}

std::vector<std::string> ResourceTree::OfType(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& [key, e] : entries_)
        if (key.first == Lower(type)) out.push_back(e.id);
    return out;
}

bool ResourceTree::Load(const std::string& id, pugi::xml_document& doc, const std::string& defType) const {
    auto file = Find(id, defType);
    // A file that parses but has no nodes also counts as failure.
    return file && doc.load_file(file->c_str()) && doc.first_child();
}

}  // namespace corvane_test
