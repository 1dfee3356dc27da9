#pragma once
// RFileNode: one file or folder found by the engine, whatever found it. The main program receives
// `const RFileNode*` in its node-filter and collector callbacks, so both sides compile this one
// declaration.
//
// Sharing rule. A node is written completely before its table's next id is raised past it; after
// that the partition may already be published, and readers on other threads (the result model)
// read it while engine threads may still edit it in place. To keep those edits safe without a lock:
//  - every number and flag is a `RelaxedField`: each access is one atomic word load or store, so a
//    reader sees an old or a new value of a field, never a torn one;
//  - the name, the data runs, the resident data and the extension are immutable values behind
//    shared pointers, replaced whole under a short lock (`SharedField`); a reader holds the value
//    it loaded for as long as it needs it;
//  - the child list is the engine's own bookkeeping: only the engine thread that builds or edits
//    the partition touches it, and readers on other threads never read it.
// A reader may therefore see a node halfway through an edit (a new kind with an old name, say), but
// every field it sees is whole and valid; the next read shows the finished edit.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "belkor/Export.h"

// A plain number or flag whose every access is a relaxed atomic word access.
template <typename T>
class RelaxedField {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);

public:
    constexpr RelaxedField(T v = T()) noexcept : m_value(v) {}
    RelaxedField(const RelaxedField& other) noexcept : m_value(other.load()) {}
    RelaxedField& operator=(const RelaxedField& other) noexcept {
        store(other.load());
        return *this;
    }
    RelaxedField& operator=(T v) noexcept {
        store(v);
        return *this;
    }
    operator T() const noexcept { return load(); }
    T load() const noexcept {
        return std::atomic_ref<T>(const_cast<T&>(m_value)).load(std::memory_order_relaxed);
    }
    void store(T v) noexcept { std::atomic_ref<T>(m_value).store(v, std::memory_order_relaxed); }

private:
    alignas(std::atomic_ref<T>::required_alignment) T m_value;
};

// Guards the swaps of SharedField values: a small pool of locks picked by the field's address, held
// only while a pointer is copied or exchanged.
BELKOR_EXPORT std::mutex& SharedFieldLock(const void* field) noexcept;

// An immutable value behind a shared pointer, swapped whole. Reading gives a shared handle that
// stays valid however the field changes afterwards.
template <typename T>
class SharedField {
public:
    using Ptr = std::shared_ptr<const T>;

    SharedField() noexcept = default;
    SharedField(SharedField&& other) noexcept : m_ptr(other.Take()) {}
    SharedField& operator=(SharedField&& other) noexcept {
        if (this != &other) Set(other.Take());
        return *this;
    }
    SharedField(const SharedField&) = delete;
    SharedField& operator=(const SharedField&) = delete;

    Ptr Get() const noexcept {
        std::lock_guard lock(SharedFieldLock(this));
        return m_ptr;
    }
    void Set(Ptr p) noexcept {
        {
            std::lock_guard lock(SharedFieldLock(this));
            m_ptr.swap(p);
        }
        // the old value is released here, outside the lock
    }
    void Reset() noexcept { Set(nullptr); }

private:
    Ptr Take() noexcept {
        Ptr p;
        std::lock_guard lock(SharedFieldLock(this));
        m_ptr.swap(p);
        return p;
    }

    Ptr m_ptr;
};

// A text held as an immutable shared string; reading an empty field gives an empty string.
class NodeText : public SharedField<std::wstring> {
public:
    NodeText() = default;
    NodeText(std::wstring s) { Assign(std::move(s)); }
    NodeText& operator=(std::wstring s) {
        Assign(std::move(s));
        return *this;
    }
    void Assign(std::wstring s) {
        if (s.empty())
            Reset();
        else
            Set(std::make_shared<const std::wstring>(std::move(s)));
    }
    std::wstring Str() const {
        auto p = Get();
        return p ? *p : std::wstring();
    }
    bool Empty() const {
        auto p = Get();
        return !p || p->empty();
    }
};

// A vector held as an immutable shared value.
template <typename T>
class NodeVector : public SharedField<std::vector<T>> {
public:
    using Vec = std::vector<T>;
    NodeVector() = default;
    NodeVector& operator=(Vec v) {
        Assign(std::move(v));
        return *this;
    }
    void Assign(Vec v) {
        if (v.empty())
            this->Reset();
        else
            this->Set(std::make_shared<const Vec>(std::move(v)));
    }
    // The current value; an empty vector when none was set.
    std::shared_ptr<const Vec> Value() const {
        auto p = this->Get();
        if (p) return p;
        static const auto empty = std::make_shared<const Vec>();
        return empty;
    }
    size_t Size() const {
        auto p = this->Get();
        return p ? p->size() : 0;
    }
    bool Empty() const { return Size() == 0; }
};

enum RFileNodeKind : uint32_t {
    kNodeEmpty = 0,
    kNodeFile = 1,
    kNodeDeletedFile = 2,
    kNodeFolder = 3,
    kNodeDeletedFolder = 4,
};

// One data run: first LBA (all ones: a sparse run reading as zeros) and its length in sectors.
struct ExtentRun {
    uint64_t lba = 0;
    uint64_t sectors = 0;
    static constexpr uint64_t kSparse = ~0ull;
    bool IsSparse() const { return lba == kSparse; }
    bool operator==(const ExtentRun&) const = default;
};

// Extra data a node may carry. Extensions are immutable once attached.
class BELKOR_EXPORT RFileNodeExt {
public:
    virtual ~RFileNodeExt() = default;
};

// The name under which a node is shown instead of its own (a Recycle Bin item's original name).
class BELKOR_EXPORT RFileNodeRecycleName : public RFileNodeExt {
public:
    explicit RFileNodeRecycleName(std::wstring name) : m_name(std::move(name)) {}
    const std::wstring& Name() const { return m_name; }

private:
    std::wstring m_name;
};

// The name a node has on its volume, kept where the name it is shown by had to be made usable as a file
// name (a control character or a trailing dot replaced): scripts that read the driver's listing get the
// name as it is.
class BELKOR_EXPORT RFileNodeReadName : public RFileNodeExt {
public:
    explicit RFileNodeReadName(std::wstring name) : m_name(std::move(name)) {}
    const std::wstring& Name() const { return m_name; }

private:
    std::wstring m_name;
};

struct RFileNode {
    static constexpr uint32_t kRecordIsId = 0xFFFFFFFF;

    RelaxedField<uint32_t> id;
    RelaxedField<uint32_t> parentId;
    RelaxedField<uint32_t> typeId;  // FileTypeId
    RelaxedField<uint32_t> kind;    // RFileNodeKind
    RelaxedField<uint64_t> dataStart;
    RelaxedField<uint64_t> size;
    RelaxedField<uint32_t> created;   // Unix seconds, 0 = none
    RelaxedField<uint32_t> modified;  // Unix seconds, 0 = none
    NodeText name;
    std::vector<uint32_t> children;  // engine-only, see the sharing rule above
    NodeVector<ExtentRun> runs;
    NodeVector<uint8_t> residentData;
    SharedField<RFileNodeExt> extension;
    // The small fields together at the end, where they take no padding: tables hold millions of nodes.
    RelaxedField<uint32_t> recordNumber{kRecordIsId};
    RelaxedField<uint8_t> inUse{1};
    RelaxedField<uint8_t> resident;
    RelaxedField<uint8_t> readOnly;
    RelaxedField<uint8_t> hidden;
    RelaxedField<uint8_t> system;
    RelaxedField<uint8_t> volumeLabel;
    RelaxedField<uint8_t> archive;
    RelaxedField<uint8_t> device;
    RelaxedField<uint8_t> normal;
    RelaxedField<uint8_t> temporary;
    RelaxedField<uint8_t> sparse;
    RelaxedField<uint8_t> reparsePoint;
    RelaxedField<uint8_t> compressed;
    RelaxedField<uint8_t> offline;
    RelaxedField<uint8_t> notContentIndexed;
    RelaxedField<uint8_t> encrypted;
    RelaxedField<uint8_t> directory;
    // NTFS: log2 of the clusters in one compression unit of the file's data when that data is compressed,
    // 0 when it is not (0xFF: compressed in a way that cannot be read).
    RelaxedField<uint8_t> compressionUnit;
    // 1: a file that holds no data of its own to read (an NTFS system file whose contents live in
    // indexes, such as $Extend\$ObjId); its size says nothing of what it holds, and it cannot be recovered.
    RelaxedField<uint8_t> withoutData;
    // 1: the last run is a guess, not the volume's word: the clusters that follow the last one its
    // allocation table proves (the table could not be read past it), taken as the contiguous file it most
    // likely is. The runs before it are proven; the file is whole only as far as they reach.
    RelaxedField<uint8_t> guessedTail;

    RFileNode() = default;
    RFileNode(RFileNode&&) noexcept = default;
    RFileNode& operator=(RFileNode&&) noexcept = default;
    RFileNode(const RFileNode&) = delete;
    RFileNode& operator=(const RFileNode&) = delete;

    bool IsLive() const { return kind != kNodeEmpty && inUse != 0; }
    bool IsFolder() const {
        uint32_t k = kind;
        return k == kNodeFolder || k == kNodeDeletedFolder;
    }
    bool IsFile() const {
        uint32_t k = kind;
        return k == kNodeFile || k == kNodeDeletedFile;
    }
    // The Recycle Bin name attached to the node, or null.
    std::shared_ptr<const RFileNodeRecycleName> RecycleName() const {
        return std::dynamic_pointer_cast<const RFileNodeRecycleName>(extension.Get());
    }
    // The name as the volume holds it where the node's own was made usable, or null.
    std::shared_ptr<const RFileNodeReadName> ReadName() const {
        return std::dynamic_pointer_cast<const RFileNodeReadName>(extension.Get());
    }
};
