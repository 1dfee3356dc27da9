// The program's resources as the toolkit sees them: the provider over the program's own resource
// folders, the theme names, and the global skins, styles, colours and theme styles that every window
// shares (loaded once at start-up, released first at shut-down).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "soui/SApplication.h"

namespace SOUI {

// The program's own resources: the folders it reads them from, the first holding a name wins. Names
// are matched without regard to letter case.
class SProgramResProvider : public IResProvider {
public:
    explicit SProgramResProvider(const std::vector<SStringW>& folders);
    bool HasResource(const SStringW& type, const SStringW& name) const override;
    std::optional<std::vector<char>> GetRawBuffer(const SStringW& type, const SStringW& name) const override;

private:
    std::vector<std::shared_ptr<SResProviderFiles>> folders_;
};

// The folders the program's resources are read from; start-up sets them before any provider is made.
void SetProgramResourceFolders(std::vector<SStringW> folders);
const std::vector<SStringW>& GetProgramResourceFolders();
// Tests hand in a provider of their own; an empty function restores the folders.
void SetOwnModuleResProviderFactory(std::function<IResProviderPtr()> factory);
// A new provider over the program's own resources.
IResProviderPtr CreateOwnModuleResProvider();

// Web theme "default" and brand theme "ovrane"; the checked getters throw while they are not set.
void SetProgramThemeNames();
SStringW GetWebThemeNameChecked();
SStringW GetBrandThemeNameChecked();

enum class ResourceLoaderKind { style = 0, themeStyle = 1, skin = 2, color = 3, string = 4 };

// Loads one global document into the UI definition's pools of its kind, through a provider of its own
// that it adds to the application on its first load and removes again when it goes.
class SSouiResourceLoader {
public:
    explicit SSouiResourceLoader(ResourceLoaderKind kind) : kind_(kind) {}
    ~SSouiResourceLoader();
    SSouiResourceLoader(const SSouiResourceLoader&) = delete;
    SSouiResourceLoader& operator=(const SSouiResourceLoader&) = delete;

    // `name` is "TYPE:NAME"; false without a colon or when the document does not load.
    bool Load(const SStringW& name);
    ResourceLoaderKind GetKind() const { return kind_; }

private:
    ResourceLoaderKind kind_;
    IResProviderPtr provider_;
};

// Skins, styles and theme styles of one `resource` document, kept in pools of their own that are
// pushed on the application while the object lives.
class SSouiResourceFile {
public:
    SSouiResourceFile();
    ~SSouiResourceFile();
    SSouiResourceFile(const SSouiResourceFile&) = delete;
    SSouiResourceFile& operator=(const SSouiResourceFile&) = delete;

    // Loads the document `name`, merged with the override resource when one is named.
    bool LoadFromResource(const SStringW& name, const SStringW& overrideName);
    bool LoadResourceNode(const pugi::xml_node& node);
    // Takes the pools that hold something off the application.
    void Unregister();

    const SSkinPoolPtr& Skins() const { return skins_; }
    const SStylePoolPtr& Styles() const { return styles_; }
    const SStylePoolPtr& ThemeStyles() const { return themeStyles_; }

private:
    SSkinPoolPtr skins_;
    SStylePoolPtr styles_, themeStyles_;
    bool skinsPushed_ = false, stylesPushed_ = false, themeStylesPushed_ = false;
};

struct GlobalUiResources {
    std::shared_ptr<SSouiResourceLoader> skin, style, themeStyle, string, color;
    std::shared_ptr<SSouiResourceFile> file;

    // The resource file first, then the loaders: skin, style, string, colour, theme style.
    void Release();
    ~GlobalUiResources() { Release(); }
};

void LoadGlobalUiResources(GlobalUiResources& out, const SStringW& theme);

}  // namespace SOUI
