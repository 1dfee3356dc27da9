/*
 * Packs a parser's four fixed-size texts into one string and unpacks them in the same order, so
 * the constructor and Record() must change together. A node counts as carved by the type of its
 * extension alone. The name and run lookups prefer what the node stores and build a value only for
 * a carved node that stores none. Built values are not written back, so the next call builds them
 * anew.
 */
#include "core/CarvedFileInfo.h"

#include <algorithm>

#include "core/FileTypeTable.h"
#include "core/SectorSize.h"

namespace belkor {

namespace {

template <size_t N>
void AppendField(std::u16string& texts, const char16_t (&field)[N]) {
    const size_t length = std::find(field, field + N, u'\0') - field;
    texts.append(field, length);
    texts.push_back(u'\0');
}

template <size_t N>
const char16_t* TakeField(char16_t (&field)[N], const char16_t* from) {
    size_t length = 0;
    while (from[length] != u'\0') ++length;
    std::copy(from, from + length, field);  // at most N units: the constructor took them from such a field
    return from + length + 1;
}

}  // namespace

// Even four empty texts leave four zero units, so such a record still counts as metadata, unlike
// the shared one of None().
CarvedFileInfo::CarvedFileInfo(const _FILE_CREATE_INFO& record) {
    AppendField(m_texts, record.Author);
    AppendField(m_texts, record.Modifier);
    AppendField(m_texts, record.Text);
    AppendField(m_texts, record.Date);
}

const std::shared_ptr<const CarvedFileInfo>& CarvedFileInfo::None() {
    // make_shared could not reach the private default constructor.
    static const std::shared_ptr<const CarvedFileInfo> none(new CarvedFileInfo());
    return none;
}

_FILE_CREATE_INFO CarvedFileInfo::Record() const {
    _FILE_CREATE_INFO record{};
    if (!HasMetadata()) return record;
    const char16_t* at = m_texts.c_str();
    at = TakeField(record.Author, at);
    at = TakeField(record.Modifier, at);
    at = TakeField(record.Text, at);
    TakeField(record.Date, at);
    return record;
}

std::shared_ptr<const CarvedFileInfo> CarvedInfoOf(const ScanItem& item) {
    return std::dynamic_pointer_cast<const CarvedFileInfo>(item.detail);
}

// The mark first: a reader on another thread that looks in between finds a name either way.
void SetCarvedFile(RFileNode& node, std::shared_ptr<const CarvedFileInfo> info) {
    // A null info becomes None(), since a null extension would leave the node unmarked, and
    // NodeName and NodeRuns would then build nothing for it.
    node.extension.Set(info ? std::move(info) : CarvedFileInfo::None());
    node.name.Reset();
    node.runs.Reset();
}

std::shared_ptr<const std::wstring> NodeName(const RFileNode& node) {
    auto name = node.name.Get();
    if (name && !name->empty()) return name;
    const auto carved = std::dynamic_pointer_cast<const CarvedFileInfo>(node.extension.Get());
    if (!carved) return name;
    std::wstring built;
    if (carved->HasMetadata()) {
        const _FILE_CREATE_INFO record = carved->Record();
        built = MakeCarvedFileName(node.typeId, node.dataStart, &record);
    } else {
        built = MakeCarvedFileName(node.typeId, node.dataStart, nullptr);
    }
    return built.empty() ? nullptr : std::make_shared<const std::wstring>(std::move(built));
}

std::shared_ptr<const std::vector<ExtentRun>> NodeRuns(const RFileNode& node) {
    auto runs = node.runs.Value();
    const uint64_t size = node.size;
    if (!runs->empty() || size == 0 || !std::dynamic_pointer_cast<const CarvedFileInfo>(node.extension.Get()))
        return runs;
    // With 512-byte sectors a size of 1025 gives 2 + 1 = 3 sectors; rounding up after the division
    // cannot overflow, as adding to the size first could.
    return std::make_shared<const std::vector<ExtentRun>>(
        std::vector<ExtentRun>{{node.dataStart, size / kSectorBytes + (size % kSectorBytes != 0 ? 1 : 0)}});
}

}  // namespace belkor
