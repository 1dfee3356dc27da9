/*
 * Builds the JSON start parameters and the user record for a plug-in host, and passes calls to
 * that host through a loader kept in the caller's slot. StartQuenlet fills the slot once a plug-in
 * service address is configured; the other calls test the slot and do nothing while it is empty.
 * The loader settles on the real interface or the fake at the first request, so callers need no
 * test for a missing library. Unloading stops the host first, then frees the interface, then
 * closes the module.
 */
#include "app/online/QuenletClient.h"

#include <dlfcn.h>

#include <filesystem>

#include "app/account/AccountComponent.h"
#include "app/account/ServiceAddress.h"
#include "common/ProgramModule.h"
#include "json/JsonDoc.h"
#include "text/TextConvert.h"

namespace {

// The host the program talks to when the library is missing: every call does nothing.
class OvQuenletExportFake final : public IOvQuenletExport {
public:
    void StopPlugServer() override {}
    int StartPlugServer(const wchar_t*, const wchar_t*, bool) override { return 0; }
    void SetUserInfo(const wchar_t*) override {}
    void NotifyWorkingEnv(OvHotEvent, const wchar_t*) override {}
};

// The result points at a function-local static, so nobody may delete it.
IOvQuenletExport* FakeExport() {
    static OvQuenletExportFake fake;
    return &fake;
}

std::string Utf8(const std::wstring& text) {
    return WideToUtf8(text);
}

// The parameters of the host's start: the product, the user, the plug-in folder beside the settings
// file, and the "res" member of the account's resource document when it has one.
std::wstring StartParameters(const std::wstring& configPath) {
    AccountComponent& account = GetAccountComponent();
    AccountProductService* product = account.Product();
    AccountSettingsService* settings = account.Settings();
    AccountUserService* user = account.User();
    AccountResourceService* resources = account.Resources();
    // A missing product service gives an empty string, so the member is still written.
    auto identity = [&](ProductIdentityText which) {
        return product ? Utf8(product->GetIdentityText(which)) : std::string();
    };
    CJsonDoc params;
    params.SetString("m_id", identity(kIdentityModuleId));
    params.SetString("package_name",
                     settings ? Utf8(settings->GetValue(L"package_name").value_or(L"")) : std::string());
    params.SetString("u_id", user ? Utf8(user->GetUserId()) : std::string());
    params.SetString("version_information", identity(kIdentityVersion));
    params.SetString("key", identity(kIdentityAppKey));
    // A configPath of /a/b/settings.ini gives /a/b/Plug.
    params.SetString("savedir", (std::filesystem::path(Utf8(configPath)).parent_path() / "Plug").string());
    CJsonDoc resourceDocument;
    const std::optional<std::wstring> resourceText =
        resources ? resources->GetText(L"resource_document") : std::nullopt;
    // The tests run left to right: absent text, a failed parse or a document that is no object
    // leaves "doloadinfo" out altogether.
    if (resourceText && resourceDocument.Parse(Utf8(*resourceText)) && resourceDocument.Value().is_object() &&
        resourceDocument.HasMember("res"))
        params.SetMember("doloadinfo", resourceDocument.GetMember("res"));
    return params.DumpW();
}

// The user's account record, replaced by the detail record when the component has one, with "u_id" set to
// the user id. A record that is no JSON object is passed over.
std::wstring UserInfoText() {
    AccountUserService* user = GetAccountComponent().User();
    CJsonDoc info;
    // Starting from an empty object keeps the result an object even when neither record parses.
    info.Parse("{}");
    // The order matters: the detail record comes second and replaces the account record whole,
    // with no merging of members.
    for (const std::wstring& record : {user ? user->GetAccountRecord() : std::wstring(),
                                       user ? user->GetDetailRecord() : std::wstring()}) {
        CJsonDoc parsed;
        if (parsed.Parse(Utf8(record)) && parsed.Value().is_object()) info = parsed;
    }
    info.SetString("u_id", user ? Utf8(user->GetUserId()) : std::string());
    return info.DumpW();
}

}  // namespace

QuenletLoader::QuenletLoader(const std::string& programFolder) {
    // A folder that is not absolute leaves module_ null, and GetExport then falls back to the
    // fake.
    if (programFolder.empty() || programFolder[0] != '/') return;
    for (const char* name : {"libQuenlet.so", "Quenlet.node"}) {
        // RTLD_NOW resolves the symbols during the load, so a library with unresolved ones fails
        // here and the next name is tried.
        module_ = dlopen((programFolder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_) break;
    }
    if (!module_) return;
    getExport_ = reinterpret_cast<IOvQuenletExport* (*)()>(dlsym(module_, "GetQuenletExport"));
    freeExport_ = reinterpret_cast<void (*)()>(dlsym(module_, "FreeQuenletExport"));
}

QuenletLoader::~QuenletLoader() {
    if (!module_) return;
    // This has to run before dlclose, because the function's code lies in the module.
    if (freeExport_) freeExport_();
    dlclose(module_);
}

IOvQuenletExport* QuenletLoader::GetExport() {
    if (!export_) {
        // The outcome is kept either way: a host that returns null here is not asked again.
        export_ = getExport_ ? getExport_() : nullptr;
        if (!export_) export_ = FakeExport();
    }
    return export_;
}

QuenletLoader*& GetQuenletLoader() {
    static QuenletLoader* slot = nullptr;
    return slot;
}

void StartQuenlet(QuenletLoader*& slot, const std::wstring& configPath, const std::string& programFolder) {
    AccountSettingsService* settings = GetAccountComponent().Settings();
    const std::wstring base = settings ? GetServiceAddress(*settings, service_key::kPlugins) : std::wstring();
    if (base.empty()) return;  // no plug-in service: the host is not even loaded
    // A loader already in the slot is kept, so a second start calls StartPlugServer again on the
    // same host.
    if (!slot) slot = new QuenletLoader(programFolder.empty() ? ProgramFolder() : programFolder);
    slot->GetExport()->StartPlugServer(base.c_str(), StartParameters(configPath).c_str(), false);
}

void SetQuenletUserInfo(QuenletLoader*& slot) {
    if (slot) slot->GetExport()->SetUserInfo(UserInfoText().c_str());
}

void NotifyQuenletEvent(QuenletLoader*& slot, OvHotEvent event) {
    if (slot) slot->GetExport()->NotifyWorkingEnv(event, L"");
}

void UnloadQuenlet(QuenletLoader*& slot) {
    QuenletLoader* loader = slot;
    if (!loader) return;
    // Emptied before the stop, so a call through this slot while the host is stopping finds no
    // loader.
    slot = nullptr;
    loader->GetExport()->StopPlugServer();
    delete loader;
}
