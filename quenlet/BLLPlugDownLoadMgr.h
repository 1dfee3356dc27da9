#pragma once
// The plug-in host's client of the plug-in service: the signed list request, the filtered list of
// packages, bringing the plug-in folder in line with it and downloading the packages. Every transfer
// runs on the manager's own transfer thread; when none is left, that thread calls the completion
// callback (the event runner then loads the plug-ins).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlugInfo.h"
#include "async_http_client/AsyncHttpClient.h"

// Packages larger than this are not listed.
inline constexpr uint64_t kMaxPackageBytes = 256ull << 20;
// The platform tag of the packages this build of the host can load.
inline constexpr wchar_t kPlatformTag[] = L"linux_x64";
// Listed versions must stay below this.
inline constexpr int kVersionLimit = 101;
// Downloads are written to the package name with this suffix and renamed once verified.
inline constexpr wchar_t kPartialSuffix[] = L".part";
inline constexpr wchar_t kPackageFolderSuffix[] = L"_dir";

struct DownloadInfo;

class BLLPlugDownLoadMgr {
public:
    BLLPlugDownLoadMgr();
    ~BLLPlugDownLoadMgr();
    BLLPlugDownLoadMgr(const BLLPlugDownLoadMgr&) = delete;
    BLLPlugDownLoadMgr& operator=(const BLLPlugDownLoadMgr&) = delete;

    void StartQuery(std::function<void()> onDone, bool downloadEnabled);
    // Ends the transfers and joins the transfer thread; the manager stays stopped. Safe before the
    // transfer thread has entered its loop: the stop is not lost.
    void Stop();
    bool IsStopping() const { return !m_bKeepRunning.load(); }

    void OnQueryReply(const std::shared_ptr<async_http_client::AsyncHttpClient>& client,
                      const async_http_client::Result& result);
    void SyncPackageFolder();
    void StartDownloads();
    bool OnPackageData(const std::shared_ptr<DownloadInfo>& download, const char* data, size_t length);
    void OnPackageDone(const std::shared_ptr<async_http_client::AsyncHttpClient>& client,
                       const async_http_client::Result& result);

    // Read by the event runner only while the transfer thread waits for the load job.
    const std::vector<PlugInfo>& PlugList() const { return m_listPlugInfo; }
    // The last failure of the list reply, or of a package; for diagnostics.
    std::wstring LastError() const;

private:
    friend void TransferThreadMain(BLLPlugDownLoadMgr* manager);
    void SetLastError(const std::wstring& text);

    std::unique_ptr<std::thread> m_pTransferThread;
    std::vector<PlugInfo> m_listPlugInfo;
    std::unique_ptr<async_http_client::CurlMulti> m_pCurlMulti;
    std::wstring m_strLastError;
    std::atomic<bool> m_bKeepRunning{true};
    bool m_bDownloadEnabled = true;
    std::map<std::shared_ptr<async_http_client::AsyncHttpClient>, std::shared_ptr<DownloadInfo>>
        m_mapDownloads;
    std::function<void()> m_fnOnDone;
    mutable std::mutex m_mutex;  // guards m_fnOnDone and m_strLastError
};

void TransferThreadMain(BLLPlugDownLoadMgr* manager);
std::string MakeNonceStr();
std::string SignPluginQuery(const std::string& signString, const std::string& key);
// MD5 of a whole file as 32 upper-case hexadecimal digits; the digest of sixteen zero bytes when the
// file cannot be read.
std::string FileMd5Hex(const std::wstring& path);
// Whether the file at path has the listed size and MD5.
bool IsVerifiedPackage(const std::wstring& path, const PlugInfo& info);
// Whole-number prefix of a text as the C library reads it (white space, sign, digits; 0 for none).
long long LeadingInteger(const std::wstring& text);
