// The program's resource documents as files: two trees of one folder per resource type (file name =
// resource name), read without the toolkit so that what the documents name can be checked against what
// they define.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

namespace corvane_test {

std::string Lower(std::string s);

class ResourceTree {
public:
    // Folders holding "<TYPE>/<name>.<xml|png|ico|ttf>"; the first folder that holds a resource wins.
    explicit ResourceTree(std::vector<std::filesystem::path> roots);

    // The file of "TYPE:NAME" (or NAME with `defType`), type and name without regard to case.
    std::optional<std::filesystem::path> Find(const std::string& id, const std::string& defType = "") const;
    bool Has(const std::string& id, const std::string& defType = "") const {
        return Find(id, defType).has_value();
    }
    // Resources that more than one folder holds, as "type:name".
    std::vector<std::string> Duplicates() const;
    // Every resource of a type, as "TYPE:name" ids with the folder's spelling.
    std::vector<std::string> OfType(const std::string& type) const;
    bool Load(const std::string& id, pugi::xml_document& doc, const std::string& defType = "") const;

private:
    struct Entry {
        std::string id;
        std::vector<std::filesystem::path> files;
    };
    std::map<std::pair<std::string, std::string>, Entry> entries_;  // (lower type, lower name)
};

}  // namespace corvane_test
