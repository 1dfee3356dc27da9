/*
 * Asks the service which plug-ins to load, tidies the package folder and downloads the listed
 * packages. StartQuery signs the query and starts a transfer thread, which runs the curl loop; the
 * reply fills the list, SyncPackageFolder drops stale files and StartDownloads adds the package
 * transfers to the same loop. When the loop ends and no stop was asked for, that thread calls the
 * callback given to StartQuery. Each package is written to a partial file and takes its final name
 * after its size and MD5 match the record. The folder's manifest lists what the host put there.
 */
#include "BLLPlugDownLoadMgr.h"

#include <sys/random.h>

#include <cctype>
#include <cstdio>
#include <cwchar>
#include <set>

#include "HostFolder.h"
#include "HostLog.h"
#include "PackageHelpers.h"
#include "PlugLoader.h"
#include "WorkingEnvBlock.h"
#include "common/PathJoin.h"
#include "json/JsonDoc.h"
#include "md5/Md5.h"
#include "net/AddressRule.h"
#include "text/TextConvert.h"

using async_http_client::AsyncHttpClient;
using async_http_client::Result;

// One package download in progress: the temporary file it is written to, the listed record, the
// digest of the bytes so far and the transfer.
struct DownloadInfo {
    // Covers a download dropped before OnPackageDone ran; that method sets file to null after
    // closing it, so the file is not closed twice.
    ~DownloadInfo() {
        if (file != nullptr) std::fclose(file);
    }
    FILE* file = nullptr;
    PlugInfo info;
    Md5Context md5{};
    std::shared_ptr<AsyncHttpClient> client;
    std::wstring partialPath;
    std::wstring packagePath;
    uint64_t received = 0;
    bool failed = false;
};

namespace {

const wchar_t kErrBadReply[] = L"返回数据异常";
const wchar_t kErrNoData[] = L"Data数据为空";
const wchar_t kErrData[] = L"数据异常";
const wchar_t kErrAddress[] = L"服务地址无效";

std::string DigestHex(const unsigned char digest[16]) {
    // 32 hex digits and the terminating zero. The package checks compare the result with
    // Upper(info.md5), so the digits have to be in upper case.
    char text[33] = {};
    MD5Print(digest, text, false);
    return text;
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

uint32_t SecureRandom() {
    uint32_t value = 0;
    while (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
    }
    return value;
}

// The address a package is fetched from: the listed one, escaped; one that begins with "/" is relative
// to the service base.
std::string PackageAddress(const std::wstring& url) {
    std::wstring address = url;
    if (!url.empty() && url.front() == L'/') {
        // The slashes at the end of the base and the first one of the listed address are dropped,
        // so that one slash joins them: base b// and /p/a.so give b/p/a.so.
        std::wstring base = GetWorkingEnvBlock().m_strServerBase.Get();
        while (!base.empty() && base.back() == L'/') base.pop_back();
        address = base + L"/" + url.substr(1);
    }
    return EscapeUrl(ToUtf8(address), true);
}

// The file size, or -1 when the file cannot be opened.
int64_t FileSize(const std::wstring& path) {
    FILE* file = std::fopen(ToUtf8(path).c_str(), "rb");
    if (file == nullptr) return -1;
    int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fclose(file);
    return size;
}

bool IsPlainLibraryName(const PlugInfo& info);

}  // namespace

std::string MakeNonceStr() {
    std::string nonce;
    for (int i = 0; i < 32; ++i) {
        // The first draw picks the kind of character, the second the character: kind 1 with s 27
        // gives 27 % 26 = 1, the letter b. A given digit thus comes up more often than a given
        // letter.
        const uint32_t kind = SecureRandom() % 3;
        const uint32_t s = SecureRandom();
        if (kind == 0) {
            nonce += static_cast<char>('A' + s % 26);
        } else if (kind == 1) {
            nonce += static_cast<char>('a' + s % 26);
        } else {
            nonce += static_cast<char>('0' + s % 10);
        }
    }
    return nonce;
}

std::string SignPluginQuery(const std::string& signString, const std::string& key) {
    const std::string text = signString + "&key=" + key;
    unsigned char digest[16];
    MD5Digest(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()),
              digest);
    return DigestHex(digest);
}

std::string FileMd5Hex(const std::wstring& path) {
    unsigned char digest[16] = {};
    if (FILE* file = std::fopen(ToUtf8(path).c_str(), "rb")) {
        if (!MD5File(file, digest)) std::fill(digest, digest + 16, 0);
        std::fclose(file);
    }
    return DigestHex(digest);
}

bool IsVerifiedPackage(const std::wstring& path, const PlugInfo& info) {
    const int64_t size = FileSize(path);
    // The size check comes first: it is cheap and spares the hashing of a file that cannot match.
    // -1 has to be ruled out before the cast, which would turn it into a huge unsigned number.
    return size >= 0 && static_cast<uint64_t>(size) == info.fileSize &&
           Utf8ToWideString(FileMd5Hex(path)) == Upper(info.md5);
}

long long LeadingInteger(const std::wstring& text) {
    // Reads up to the first character that is no digit: 12.3 gives 12, a text without a leading
    // number gives 0, and a number too large gives the largest long long.
    return std::wcstoll(text.c_str(), nullptr, 10);
}

BLLPlugDownLoadMgr::BLLPlugDownLoadMgr() : m_pCurlMulti(std::make_unique<async_http_client::CurlMulti>()) {}

BLLPlugDownLoadMgr::~BLLPlugDownLoadMgr() {
    Stop();
    // Downloads that never completed still hold their clients, whose data callbacks hold them.
    for (auto& entry : m_mapDownloads) entry.second->client.reset();
    m_mapDownloads.clear();
    m_pCurlMulti.reset();
}

std::wstring BLLPlugDownLoadMgr::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strLastError;
}

void BLLPlugDownLoadMgr::SetLastError(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strLastError = text;
}

void BLLPlugDownLoadMgr::StartQuery(std::function<void()> onDone, bool downloadEnabled) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored under the lock and before the thread starts, because TransferThreadMain reads it
        // from there. With a transfer thread already present only the callback is replaced, and no
        // second query is sent.
        m_fnOnDone = std::move(onDone);
    }
    if (m_pTransferThread) return;
    m_bDownloadEnabled = downloadEnabled;

    WorkingEnvBlock& env = GetWorkingEnvBlock();
    std::string address = ToUtf8(env.m_strServerBase.Get());
    if (address.empty() || address.back() != '/') address += '/';
    address += "api/plugin";
    if (!IsAcceptedServiceAddress(address)) {
        // Nothing is asked: the transfer thread finds no transfer and reports an empty list.
        SetLastError(kErrAddress);
        m_pTransferThread = std::make_unique<std::thread>(TransferThreadMain, this);
        return;
    }

    auto client = std::make_shared<AsyncHttpClient>(*m_pCurlMulti, address);
    std::map<std::string, std::string> params;
    params.emplace("server", "1");
    params["m_id"] = ToUtf8(env.m_strMid.Get());
    params["nonce_str"] = MakeNonceStr();
    params["package_name"] = ToUtf8(env.m_strPackageName.Get());
    params["u_id"] = ToUtf8(env.m_strUid.Get());
    params["version_information"] = ToUtf8(env.m_strVersionInfo.Get());
    // Since C++17 the right side of an assignment is evaluated first, so the signature covers the
    // other parameters and not a sign entry. The map keeps them sorted by name, whatever order
    // they were added in.
    params["sign"] = SignPluginQuery(JoinKeyValues(params), ToUtf8(env.m_strKey.Get()));
    client->OnComplete = [this](const std::shared_ptr<AsyncHttpClient>& c, const Result& r) {
        OnQueryReply(c, r);
    };
    client->Get(params, {}, {});
    // The query is handed to the loop before the thread starts; a loop that found no transfer
    // would end at once and report an empty list.
    m_pTransferThread = std::make_unique<std::thread>(TransferThreadMain, this);
}

void BLLPlugDownLoadMgr::Stop() {
    // The stop flag of the loop is kept when the thread has not entered the loop yet.
    m_bKeepRunning.store(false);
    // The flag is cleared before the loop is asked to end, so the transfer thread, once Run
    // returns, finds it cleared and skips the callback.
    m_pCurlMulti->RequestStop();
    if (m_pTransferThread) {
        // A thread cannot join itself; when Stop runs on the transfer thread, the thread is
        // detached instead.
        if (m_pTransferThread->get_id() != std::this_thread::get_id())
            m_pTransferThread->join();
        else
            m_pTransferThread->detach();
        m_pTransferThread.reset();
    }
}

void TransferThreadMain(BLLPlugDownLoadMgr* manager) {
    manager->m_pCurlMulti->Run();
    if (!manager->m_bKeepRunning.load()) return;
    std::function<void()> onDone;
    {
        std::lock_guard<std::mutex> lock(manager->m_mutex);
        // Copied so that the callback runs without the lock: it may take long, and LastError and
        // StartQuery need the same lock.
        onDone = manager->m_fnOnDone;
    }
    if (onDone) onDone();
}

void BLLPlugDownLoadMgr::OnQueryReply(const std::shared_ptr<AsyncHttpClient>& /*client*/,
                                      const Result& result) {
    if (result.code != CURLE_OK || result.response == nullptr || result.response->statusCode != 200) return;
    try {
        CJsonDoc doc;
        doc.Parse(result.response->body);
        if (doc.IsArray()) throw "No Is ObjJson";
        if (!doc.Value().is_object() || !doc.HasMember("code") || !doc.HasMember("data") ||
            !doc.HasMember("msg")) {
            SetLastError(kErrBadReply);
            return;
        }
        if (doc.GetInt("code") != 200) {
            SetLastError(doc.GetStringW("msg", L""));
            return;
        }
        const CJsonDoc data = doc.GetMember("data");
        if (data.Value().is_null() || data.Value().empty()) {
            SetLastError(kErrNoData);
            return;
        }
        const std::vector<CJsonDoc> items = data.GetArrayItems();

        WorkingEnvBlock& env = GetWorkingEnvBlock();
        CJsonDoc proinfo;
        proinfo.SetString("m_id", ToUtf8(env.m_strMid.Get()));
        proinfo.SetString("package_name", ToUtf8(env.m_strPackageName.Get()));
        proinfo.SetString("version_information", ToUtf8(env.m_strVersionInfo.Get()));
        proinfo.SetString("cmsdomain", ToUtf8(env.m_strServerBase.Get()));
        proinfo.SetString("key", ToUtf8(env.m_strKey.Get()));
        proinfo.SetBool("uninstall", env.m_bServerFlag.Get());

        for (const CJsonDoc& item : items) {
            item.CheckObject();
            if (!item.Value().is_object()) throw "No Is ObjJson";
            nlohmann::json withInfo = item.Value();
            withInfo["proinfo"] = proinfo.Value();
            PlugInfo info;
            info.infoJson = Utf8ToWideString(withInfo.dump());
            info.fileSize = item.GetUInt64("file_size");
            info.md5 = item.GetStringW("md5", L"");
            info.name = item.GetStringW("name", L"xxx.so");
            info.url = item.GetStringW("url", L"");
            info.version = item.GetStringW("version", L"1");
            const std::wstring platform = item.GetStringW("platform", L"");
            // A record for another platform is skipped without an error, as is one whose version
            // number reaches the limit; 12.3 counts as 12.
            if (platform != kPlatformTag || LeadingInteger(info.version) >= kVersionLimit) continue;
            // The name becomes a path in the plug-in folder: only a plain file name is accepted.
            if (!IsPlugFolderFileName(info.name) || info.fileSize > kMaxPackageBytes) continue;
            // A package is fetched only from where the address rule allows.
            if (!IsAcceptedServiceAddress(PackageAddress(info.url))) continue;
            m_listPlugInfo.push_back(std::move(info));
        }
        // The clean-up has to come before the downloads: partial names are in the manifest but not
        // among the kept ones, so afterwards it would delete the files being written.
        SyncPackageFolder();
        if (m_bDownloadEnabled) StartDownloads();
    } catch (...) {
        SetLastError(kErrData);
    }
}

void BLLPlugDownLoadMgr::SyncPackageFolder() {
    const std::wstring folder = GetWorkingEnvBlock().m_strSaveDir.Get();
    std::set<std::wstring> keep;
    for (const PlugInfo& info : m_listPlugInfo) {
        const std::wstring path = JoinPath(folder, info.name);
        bool verified = IsVerifiedPackage(path, info);
        // A package that is not a plain library may have an unpacked folder beside it. If
        // ExtractAndVerify fails for that folder, neither name is kept and both become candidates
        // for deletion below; without a folder the package alone is kept.
        if (verified && !IsPlainLibraryName(info)) {
            const std::wstring packageFolder = path + kPackageFolderSuffix;
            if (IsDirectoryNoFollow(packageFolder)) {
                if (ExtractAndVerify(path, packageFolder)) {
                    keep.insert(info.name + kPackageFolderSuffix);
                } else {
                    verified = false;
                }
            }
        }
        if (verified) keep.insert(info.name);
    }
    // Only what the host itself put into the folder may go.
    const std::set<std::wstring> ours = ManifestNames(folder);
    for (const std::wstring& name : ours) {
        if (keep.count(name) != 0) continue;
        const std::wstring path = JoinPath(folder, name);
        if (PathExistsNoFollow(path)) DeleteDirectory(path);
        // A name leaves the manifest once its path is gone, whether deleted here or missing
        // before. If the deletion fails the entry stays, and the next clean-up tries again.
        if (!PathExistsNoFollow(path)) ManifestRemove(folder, name);
    }
}

void BLLPlugDownLoadMgr::StartDownloads() {
    const std::wstring folder = GetWorkingEnvBlock().m_strSaveDir.Get();
    for (const PlugInfo& info : m_listPlugInfo) {
        const std::string address = PackageAddress(info.url);
        auto download = std::make_shared<DownloadInfo>();
        download->info = info;
        MD5Init(&download->md5);
        download->client = std::make_shared<AsyncHttpClient>(*m_pCurlMulti, address);
        download->packagePath = JoinPath(folder, info.name);
        download->partialPath = download->packagePath + kPartialSuffix;
        // Recorded before it exists, so that a partial file left by a crash is cleaned up later.
        ManifestAdd(folder, info.name + kPartialSuffix);
        download->file = std::fopen(ToUtf8(download->partialPath).c_str(), "wb");
        if (download->file == nullptr) {
            // No dialog from the transfer thread: the package is skipped and fetched at the next start.
            QUENLET_LOG_ERROR("Package file cannot be created for download");
            // Nothing was created: whatever stands at that path is not the host's to delete.
            ManifestRemove(folder, info.name + kPartialSuffix);
            SetLastError(L"文件下载异常");
            continue;
        }
        download->client->OnComplete = [this](const std::shared_ptr<AsyncHttpClient>& c, const Result& r) {
            OnPackageDone(c, r);
        };
        download->client->Download({},
                                   [this, download](const char* data, size_t length) {
                                       return OnPackageData(download, data, length);
                                   },
                                   {});
        m_mapDownloads[download->client] = download;
    }
}

bool BLLPlugDownLoadMgr::OnPackageData(const std::shared_ptr<DownloadInfo>& download, const char* data,
                                       size_t length) {
    if (!m_bKeepRunning.load()) return false;
    // Counted before the test: with 1000 bytes listed and 900 received, a block of 200 makes 1100
    // and is refused whole.
    download->received += length;
    // The listed size is the most a package may be; a longer body is not written at all.
    if (download->received > download->info.fileSize) {
        download->failed = true;
        return false;
    }
    if (std::fwrite(data, 1, length, download->file) != length) {
        download->failed = true;
        return false;
    }
    // Hashed after a full write, so the digest covers the bytes handed to the file and
    // OnPackageDone need not read it again.
    MD5Update(&download->md5, reinterpret_cast<const unsigned char*>(data), static_cast<uint32_t>(length));
    return true;
}

void BLLPlugDownLoadMgr::OnPackageDone(const std::shared_ptr<AsyncHttpClient>& client, const Result& result) {
    const auto it = m_mapDownloads.find(client);
    if (it == m_mapDownloads.end()) return;
    const std::shared_ptr<DownloadInfo> download = it->second;
    m_mapDownloads.erase(it);
    // The client's data callback holds the download; dropping the download's hold on the client ends
    // the cycle, so both go once the loop lets go of the client.
    download->client.reset();

    bool ok = !download->failed && result.code == CURLE_OK && result.response != nullptr &&
              result.response->statusCode == 200;
    if (download->file != nullptr) {
        // Buffered data may leave the process only now, so a full disk can first show here; a
        // failure in either call rejects the package.
        if (std::fflush(download->file) != 0) ok = false;
        if (std::fclose(download->file) != 0) ok = false;
        download->file = nullptr;
    }
    if (ok) {
        unsigned char digest[16];
        MD5Final(digest, &download->md5);
        // OnPackageData bounds the size from above; a body that ended early is caught here, by
        // requiring the exact size.
        ok = download->received == download->info.fileSize &&
             Utf8ToWideString(DigestHex(digest)) == Upper(download->info.md5);
    }
    const std::wstring folder = GetWorkingEnvBlock().m_strSaveDir.Get();
    const std::string partial = ToUtf8(download->partialPath);
    if (ok) {
        // Recorded before the rename, so that a crash between the two leaves no package file the
        // manifest does not know. The rename replaces an older package of that name in one step.
        ManifestAdd(folder, download->info.name);
        ok = std::rename(partial.c_str(), ToUtf8(download->packagePath).c_str()) == 0;
    }
    if (!ok) std::remove(partial.c_str());
    // After a rename or a delete the partial file is gone and its entry goes too; if it could not
    // be removed, the entry stays for the next clean-up.
    if (!PathExistsNoFollow(download->partialPath))
        ManifestRemove(folder, download->info.name + kPartialSuffix);
}

namespace {
bool IsPlainLibraryName(const PlugInfo& info) {
    return IsPlainLibrary(info);
}
}  // namespace
