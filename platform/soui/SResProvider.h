// Resource providers: named resources "TYPE:NAME" (type and name matched without regard to case),
// read from a folder of files or from memory. Images are PNG, everything else UTF-8 XML.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "soui/SUtil.h"

namespace SOUI {

// Splits "TYPE:NAME" at the first colon; without a colon the type is `defType` (nothing when empty).
bool SplitResId(const SStringW& id, SStringW* type, SStringW* name, const SStringW& defType = SStringW());

class IResProvider {
public:
    virtual ~IResProvider() = default;
    virtual bool HasResource(const SStringW& type, const SStringW& name) const = 0;
    virtual std::optional<std::vector<char>> GetRawBuffer(const SStringW& type,
                                                          const SStringW& name) const = 0;
};
using IResProviderPtr = std::shared_ptr<IResProvider>;

// A folder with one subfolder per type; a resource is the file whose name without its extension is the
// resource name ("layout/XML_MAINWND.xml" is "LAYOUT:xml_mainwnd").
class SResProviderFiles : public IResProvider {
public:
    explicit SResProviderFiles(const SStringW& folder);
    bool HasResource(const SStringW& type, const SStringW& name) const override;
    std::optional<std::vector<char>> GetRawBuffer(const SStringW& type, const SStringW& name) const override;

private:
    std::map<std::pair<SStringW, SStringW>, SStringW> files_;  // (lower type, lower name) -> path
};

class SResProviderMemory : public IResProvider {
public:
    void Add(const SStringW& type, const SStringW& name, std::string data);
    bool HasResource(const SStringW& type, const SStringW& name) const override;
    std::optional<std::vector<char>> GetRawBuffer(const SStringW& type, const SStringW& name) const override;

private:
    std::map<std::pair<SStringW, SStringW>, std::string> items_;
};

}  // namespace SOUI
