// The exported ScanEngine: a thin shell over ScanEngineImpl.
#include "belkor/ScanEngine.h"

#include <algorithm>
#include <cwchar>

#include "api/ScanEngineImpl.h"
#include "core/DiskReader.h"
#include "scan/ScanRegionMap.h"
#include "storage/BoundedWait.h"

// The exported interface is defined outside the engine's namespace; its insides are the engine's own.
using namespace belkor;

ScanEngine::ScanEngine() : m_impl(std::make_unique<ScanEngineImpl>()) {}
// Defaulted here, where ScanEngineImpl is a complete type, because unique_ptr needs the full type
// to delete it.
ScanEngine::~ScanEngine() = default;

void ScanEngine::SetNotifyCallback(NotifyCallback callback, void* user) {
    m_impl->SetNotifyCallback(callback, user);
}
// Clearing is the same call as setting, with a null callback and null user pointer;
// ClearNodeFilter works the same way.
void ScanEngine::ClearNotifyCallback() {
    m_impl->SetNotifyCallback(nullptr, nullptr);
}
bool ScanEngine::Start(const ScanInput& input) {
    return m_impl->Start(input);
}
void ScanEngine::Stop() {
    m_impl->Stop();
}
void ScanEngine::SetPause(bool pause) {
    m_impl->SetPause(pause);
}
bool ScanEngine::ReleaseResults() {
    return m_impl->ReleaseResults();
}
bool ScanEngine::IsPause() const {
    return m_impl->IsPause();
}
bool ScanEngine::IsRunning() const {
    return m_impl->IsRunning();
}
void ScanEngine::GetScanProgress(uint64_t& analysed, uint64_t& total, uint64_t& files,
                                 uint64_t& bytes) const {
    m_impl->GetScanProgress(analysed, total, files, bytes);
}

bool ScanEngine::TickPreview(unsigned budget) {
    return m_impl->TickPreview(budget);
}
bool ScanEngine::FilterEnding() const {
    return m_impl->FilterEnding();
}
void ScanEngine::SweepTombstones() {
    m_impl->SweepTombstones();
}
// The user pointer is passed on raw and the engine takes no ownership through it, so the caller
// manages the lifetime of what it points to.
void ScanEngine::SetNodeFilter(NodePredicate predicate, void* user) {
    m_impl->SetNodeFilter(predicate, user);
}
void ScanEngine::ClearNodeFilter() {
    m_impl->SetNodeFilter(nullptr, nullptr);
}
// The returned id is what RemoveCollector and GetCollectedCount expect.
unsigned ScanEngine::AddCollector(NodePredicate predicate, void* user) {
    return m_impl->AddCollector(predicate, user);
}
void ScanEngine::RemoveCollector(unsigned id) {
    m_impl->RemoveCollector(id);
}
uint64_t ScanEngine::GetCollectedCount(unsigned id, uint64_t partIndex) const {
    return m_impl->GetCollectedCount(id, partIndex);
}
uint64_t ScanEngine::EnumCategories(CategoryEnumCallback callback, void* user) const {
    return m_impl->EnumCategories(callback, user);
}
uint64_t ScanEngine::GetCategoryCount(int typeId) const {
    return m_impl->GetCategoryCount(typeId);
}
uint64_t ScanEngine::GetCategoryFileSize(int typeId) const {
    return m_impl->GetCategoryFileSize(typeId);
}
uint64_t ScanEngine::GetCategoryCheckCount(int typeId) const {
    return m_impl->GetCategoryCheckCount(typeId);
}
void ScanEngine::SetCategoryChecked(int typeId, bool checked) {
    m_impl->SetCategoryChecked(typeId, checked);
}
int ScanEngine::GetCategoryCheckStatus(int typeId) const {
    return m_impl->GetCategoryCheckStatus(typeId);
}
uint64_t ScanEngine::EnumCategoryNodes(int typeId, uint64_t first, uint64_t count,
                                       CategoryNodeEnumCallback callback, void* user) const {
    return m_impl->EnumCategoryNodes(typeId, first, count, callback, user);
}
bool ScanEngine::SaveScanProgress(const std::wstring& folder, const std::wstring& dataFileName,
                                  const std::wstring& indexFileName, std::wstring* savedName) {
    return m_impl->SaveScanProgress(folder, dataFileName, indexFileName, savedName);
}
// Takes an open folder descriptor instead of a path. A negative one, such as a failed open
// returns, gives false before anything is saved, and savedName is not touched.
bool ScanEngine::SaveScanProgress(int folderFd, const std::wstring& dataFileName,
                                  const std::wstring& indexFileName, std::wstring* savedName) {
    return folderFd >= 0 &&
           m_impl->SaveScanProgress(ProgressFolder::Held(folderFd), dataFileName, indexFileName, savedName);
}
// Builds the name from the fields as given, with no time zone conversion. tm counts years from
// 1900 and months from 0, hence the additions: year 100, month 0, day 2 at 03:04:05 gives
// Save_20000102_030405.dat. That is 24 characters, well within the buffer.
std::wstring ScanEngine::SaveFileName(const std::tm& t) {
    wchar_t name[64];
    std::swprintf(name, 64, L"Save_%04d%02d%02d_%02d%02d%02d.dat", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}
std::vector<storage::DeviceIdentity> ScanEngine::ScannedDevices() const {
    return m_impl->ScannedDevices();
}

// Adds up the known bad sectors of each scanned device. A device without such a record adds
// nothing, so 0 can also mean that no record exists.
uint64_t ScanEngine::FailedSectors() const {
    uint64_t sectors = 0;
    for (const storage::DeviceIdentity& device : m_impl->ScannedDevices())
        if (const auto record = m_impl->KnownBadOf(device)) sectors += record->Sectors();
    return sectors;
}
bool ScanEngine::LoadScanProgressIndex(const std::wstring& folder, const std::wstring& indexFileName,
                                       std::vector<ScanProgressIndexItem>& out) {
    return ScanEngineImpl::LoadScanProgressIndex(folder, indexFileName, out);
}
IScanView& ScanEngine::GetView() {
    return m_impl->View();
}
const IScanView& ScanEngine::GetView() const {
    return m_impl->View();
}

// Opens the device just for this question and needs no running scan. If it can't be opened, the
// output keeps its old value.
bool ScanEngine::GetDeviceSectorCount(const std::wstring& device, uint64_t& sectors) {
    DiskReader reader;
    if (!reader.OpenDevice(device)) return false;
    // The reader gives the index of the last sector, so the count is one more: a last sector of
    // 999 means 1000 sectors.
    sectors = reader.LastReadableSector() + 1;
    return true;
}

void ScanEngine::CutWaitsShort() {
    // The namespace must be written out, because the plain name would find this member function
    // and call it without end.
    storage::CutWaitsShort();
}

// Checks a save against the input and the device without starting a scan. The reason is written
// only on failure and only if the caller passed a string, so on success the string keeps its old
// content.
bool ScanEngine::CanResume(const ScanInput& input, uint64_t deviceSectors, std::string* whyNot) {
    uint64_t count = input.m_nSectorCount;
    // Cuts the region at the end of the device: start 100 with count 1000 on 600 sectors leaves
    // 500. The comparison also keeps the subtraction from wrapping; a start at or past the end
    // leaves the count unchanged.
    if (input.m_nStartSector < deviceSectors) count = std::min(count, deviceSectors - input.m_nStartSector);
    // What the input names now, as a scan of it would read it: its fingerprint only as far as the save
    // holds one, and only once the file and size agree.
    DiskReader reader;
    // A device that can't be opened leaves the identity empty, and the check below still runs and
    // decides the result.
    std::optional<ScannedIdentity> scanned =
        reader.OpenDevice(input.m_strDiskSymlink) ? IdentifyScanned(reader) : std::nullopt;
    const RestoreResult check =
        CheckSavedScan(input, BlockOf(input.m_nStartSector), RegionLastBlock(input.m_nStartSector, count),
                       input.m_strLoadScanSave, scanned, &reader, nullptr);
    // Closed only after the check, which is given the reader and may still read through it.
    reader.Close();
    if (check == RestoreResult::kRestored) return true;
    if (whyNot) *whyNot = RestoreResultText(check);
    return false;
}

// Reports the outcome the engine holds for its own restore, whereas CanResume tests a save
// beforehand. Any result other than kRestored counts as not resumed, and its text goes to whyNot
// if given.
bool ScanEngine::ResumedFromSave(std::string* whyNot) const {
    const RestoreResult outcome = m_impl->RestoreOutcome();
    if (outcome == RestoreResult::kRestored) return true;
    if (whyNot) *whyNot = RestoreResultText(outcome);
    return false;
}

bool ScanEngine::EndedOnInternalError(std::string* text) const {
    return m_impl->InternalError(text);
}

bool ScanEngine::DeviceDidNotAnswer(uint64_t* readSectors, uint64_t* regionSectors) const {
    return m_impl->DeviceDidNotAnswer(readSectors, regionSectors);
}

bool ScanEngine::DeviceAnswers() const {
    return m_impl->DeviceAnswers();
}

// Accepts deleted files and both kinds of folder, so folders that are not deleted pass as well;
// any other kind, or a null node, gives 0. The user pointer is not used and may be null.
int NodeFilterOnlyDeleted(const RFileNode* node, void*) {
    if (!node) return 0;
    const uint32_t kind = node->kind;
    return kind == kNodeDeletedFile || kind == kNodeFolder || kind == kNodeDeletedFolder;
}

int NodeFilterOnlyRecycled(const RFileNode* node, void* user) {
    return NodeFilterOnlyDeleted(node, user);
}
