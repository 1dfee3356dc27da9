#include "app/scan/ScanProgressSave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "app/scan/ScanInputFill.h"
#include "app/scan/ScanTips.h"
#include "app/ui/dialogs/DlgBase.h"
#include "belkor/ScanEngine.h"
#include "encoding/TextCodec.h"
#include "registry/DataFolder.h"
#include "storage/OutputTree.h"
#include "storage/ScannedDevice.h"

namespace {

std::wstring JoinFolder(const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && folder.back() == L'/' ? folder + name : folder + L'/' + name;
}

}  // namespace

std::wstring GetScanSaveFolder() {
    const std::string data = DataFolder();
    return data.empty() ? std::wstring() : DecodeUtf8(data + "/ScanSave");
}

std::wstring FindSavedProgress(const ScanInput& input, const std::wstring& folder) {
    if (folder.empty()) return {};
    struct stat st {};
    // Reading a missing index would create one: nothing is written for a question.
    if (::stat(EncodeUtf8(JoinFolder(folder, kScanSaveIndexName)).c_str(), &st) != 0) return {};
    std::vector<ScanProgressIndexItem> items;
    if (!ScanEngine::LoadScanProgressIndex(folder, kScanSaveIndexName, items)) return {};
    // The saves of the same region, mode and target, newest first.
    std::vector<std::pair<timespec, std::wstring>> saves;
    for (const ScanProgressIndexItem& item : items) {
        if (item.m_nTargetKind != input.m_nTargetKind || item.m_nStartSector != input.m_nStartSector ||
            item.m_nEndSector != input.m_nStartSector + input.m_nSectorCount ||
            item.m_nScanMode != input.m_nScanMode)
            continue;
        const std::wstring path = JoinFolder(folder, item.m_strSaveFile);
        if (::stat(EncodeUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            saves.emplace_back(st.st_mtim, path);
    }
    std::sort(saves.begin(), saves.end(), [](const auto& a, const auto& b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec
                                                : a.first.tv_nsec > b.first.tv_nsec;
    });
    // Which device a save was made of is what its data file records, compared with what the input names
    // now as the scan's resume compares it (ScanEngine::CanResume): a disk's number, like an image's path,
    // may name another one by now.
    for (const auto& [written, path] : saves) {
        ScanInput saved = input;
        saved.m_strLoadScanSave = path;
        if (ScanEngine::CanResume(saved, input.m_nStartSector + input.m_nSectorCount, nullptr)) return path;
    }
    return {};
}

bool OfferSavedProgress(ScanInput& input, const std::wstring& saved) {
    if (saved.empty()) return false;
    const int answer = AskScanTip(
        {L"提示", L"是(Y)", L"否(N)", L"tip_img_pop_warning", {L"检测到上次扫描的结果,是否加载？"}});
    if (answer != SOUI::kDlgOk) return false;
    input.m_strLoadScanSave = saved;
    return true;
}

bool SaveScanProgressInto(ScanEngine& engine, const std::wstring& folder) {
    if (folder.empty()) return false;
    storage::ScannedDeviceGuard guard(engine.ScannedDevices());
    std::string why;
    const int fd = storage::OpenOutputFolder(EncodeUtf8(folder), guard, why, storage::MadeFolders::kPrivate);
    if (fd < 0) return false;
    // The program's own folder is the user's alone, also where an earlier version made it for everyone.
    if (fchmod(fd, 0700) != 0) {
        close(fd);
        return false;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const bool saved = engine.SaveScanProgress(fd, ScanEngine::SaveFileName(local), kScanSaveIndexName);
    close(fd);
    return saved;
}

ScanProgressSaver::ScanProgressSaver(ScanEngine& engine, Host host)
    : m_engine(engine), m_host(std::move(host)) {}

ScanProgressSaver::~ScanProgressSaver() {
    Join();
}

void ScanProgressSaver::Join() {
    if (m_saveThread.joinable()) m_saveThread.join();
}

void ScanProgressSaver::Save(AfterSave then, const std::wstring& folder) {
    // A scan an earlier save paused and has not yet resumed stays the save's to resume.
    if (m_engine.IsRunning() && !m_engine.IsPause()) {
        m_engine.SetPause(true);
        m_bPausedForSave = true;
    }
    m_folder = folder;
    m_then = std::move(then);
    StartThread();
}

void ScanProgressSaver::StartThread() {
    Join();
    // The engine's save itself waits for its threads to reach the pause.
    m_saveThread = std::thread([engine = &m_engine, folder = m_folder, post = m_host.postResult] {
        const bool saved = SaveScanProgressInto(*engine, folder);
        if (post) post(saved);
    });
    if (m_host.busyUp) m_host.busyUp(L"保存进度中请稍候...");
}

void ScanProgressSaver::OnSaveFinished(bool saved) {
    if (m_host.busyDown) m_host.busyDown();
    if (saved) {
        AskScanTip({L"提示",
                    L"确定",
                    L"",
                    L"tip_img_pop_success",
                    {L"当前进度保存成功！",
                     L"下次打开恢复程序时，可选择从当前进度继续完成数据扫描，节省您的宝贵时间"},
                    true});
        Finish(true);
        return;
    }
    const int answer = AskScanTip({L"提示",
                                   L"确定",
                                   L"取消",
                                   L"tip_img_pop_failure",
                                   {L"当前保存进度失败！", L"可能是由于系统繁忙出现临时故障，请重新尝试保存"},
                                   true});
    if (answer == SOUI::kDlgOk) {
        StartThread();  // still paused, the flag still set
        return;
    }
    Finish(false);
}

void ScanProgressSaver::Finish(bool saved) {
    AfterSave then = std::move(m_then);
    m_then = nullptr;
    // A scan saved on the way out stays paused until its caller stops it.
    if (m_bPausedForSave && !(saved && then)) m_engine.SetPause(false);
    m_bPausedForSave = false;
    if (then) then(saved);
}
