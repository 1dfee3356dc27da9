/*
 * Takes the main program's calls, puts their values into the shared WorkingEnvBlock and then lets
 * the event runner act. StartPlugServer goes in a fixed order: server base, parameter check,
 * optional logger, parameter values, save folder and last the runner, so the block is filled
 * before the runner starts. Failures caught there become -1, while SetUserInfo and
 * NotifyWorkingEnv can only log theirs.
 */
#include "BLLQuenletExport.h"

#include <exception>

#include "HostFolder.h"
#include "HostLog.h"
#include "PackageHelpers.h"
#include "WorkingEnvBlock.h"
#include "json/JsonDoc.h"
#include "text/TextConvert.h"

namespace {

// Reads the parameter members into the block. Throws on a member of the wrong type.
void StoreParameters(const CJsonDoc& doc, bool flag) {
    // Members are stored one at a time, so a throw at "key" leaves the four values before it
    // already replaced.
    WorkingEnvBlock& env = GetWorkingEnvBlock();
    env.m_strMid.Set(doc.GetStringW("m_id"));
    env.m_strPackageName.Set(doc.GetStringW("package_name"));
    env.m_strUid.Set(doc.GetStringW("u_id"));
    env.m_strVersionInfo.Set(doc.GetStringW("version_information"));
    env.m_strKey.Set(doc.GetStringW("key"));
    if (doc.HasMember("doloadinfo")) {
        const nlohmann::json& value = doc.Value().at("doloadinfo");
        // The size is 0 for null, {} and [], and the earlier value then stays. Anything else is
        // kept as JSON text, so a plain string keeps its quotes.
        if (value.size() != 0) env.m_strDoLoadInfo.Set(Utf8ToWideString(value.dump()));
    }
    // With no folder named, the host keeps its own folder below the program's data folder.
    env.m_strSaveDir.Set(doc.GetStringW("savedir", DefaultPlugFolder()));
    env.m_hMainWnd.Set(static_cast<int64_t>(doc.GetUInt64("mainhwnd")));
    env.m_bServerFlag.Set(flag);
}

}  // namespace

void BLLQuenletExport::StopPlugServer() {
    m_runner.StopPlugServer();
}

int BLLQuenletExport::StartPlugServer(const wchar_t* serverBase, const wchar_t* paramJson, bool flag) {
    // Nothing may leave the library as an exception: any failure is the result -1.
    try {
        WorkingEnvBlock& env = GetWorkingEnvBlock();
        env.m_strServerBase.Set(serverBase != nullptr ? serverBase : L"");
        CJsonDoc doc;
        const bool parsed = paramJson != nullptr && doc.Parse(WideToUtf8(paramJson));
        if (!parsed || doc.IsArray() || !doc.Value().is_object()) {
            QUENLET_LOG_ERROR("Failed to parse parameter JSON");
            return -1;
        }
        // The member's presence alone counts, so "log": false turns logging on too. Registering
        // comes before StoreParameters so that a wrong member type is already logged.
        if (doc.HasMember("log")) RegisterHostLogger();
        StoreParameters(doc, flag);
        CreateDirectoryRecursive(env.m_strSaveDir.Get());
        // The runner gets the opposite of the value kept in m_bServerFlag: flag true passes false.
        m_runner.StartPlugServer(!flag);
        return 0;
    } catch (const std::exception& e) {
        const std::string text = std::string("StartPlugServer failed: ") + e.what();
        QUENLET_LOG_ERROR(text.c_str());
    } catch (...) {
        QUENLET_LOG_ERROR("StartPlugServer failed");
    }
    return -1;
}

void BLLQuenletExport::SetUserInfo(const wchar_t* userInfo) {
    try {
        GetWorkingEnvBlock().m_strUserInfo.Set(userInfo != nullptr ? userInfo : L"");
    } catch (...) {
        QUENLET_LOG_ERROR("SetUserInfo failed");
    }
}

void BLLQuenletExport::NotifyWorkingEnv(OvHotEvent event, const wchar_t* value) {
    try {
        m_runner.NotifyWorkingEnv(event, value);
    } catch (...) {
        QUENLET_LOG_ERROR("NotifyWorkingEnv failed");
    }
}
