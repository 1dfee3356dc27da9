// The account component's settings: texts by key in "account.json" in the data folder, over the
// product's defaults. The defaults are configuration (AccountDefaults.json, built into the program):
// the product identity, the web addresses and the application key live there, not in the code. Service
// addresses default to empty, so that nothing leaves the machine until they are configured.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "app/account/AccountComponent.h"

class AccountSettings : public AccountSettingsService {
public:
    // folder: host path of the data folder (created when a value is stored); defaultsJson: a JSON
    // object whose string members are the defaults.
    AccountSettings(std::string folder, const std::string& defaultsJson);

    std::optional<std::wstring> GetValue(const std::wstring& key) const override;
    bool SetValue(const std::wstring& key, const std::wstring& value) override;

    const std::string& GetFile() const { return file_; }

private:
    std::string folder_;
    std::string file_;
    std::map<std::wstring, std::wstring> defaults_;
    std::map<std::wstring, std::wstring> stored_;
    mutable std::mutex lock_;
};

// The product's defaults: the text of AccountDefaults.json.
const char* AccountDefaultsJson();
