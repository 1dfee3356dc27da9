// The program's one top-level window: caption part, home and scan pages in "tab_main", the busy
// overlay and the bottom part. It routes what it does not consume to its page handlers and then to the
// dialog base (which offers it to the caption and bottom parts), takes hand-overs of recovery actions,
// and closes or restarts the program in order.
#pragma once

#include <functional>
#include <memory>

#include "HomeTiles.h"
#include "PageHelpToast.h"
#include "PartBottom.h"
#include "PartCaptionOvs.h"
#include "app/scan/PageScanView.h"
#include "app/ui/dialogs/CtrlPart.h"
#include "app/ui/dialogs/DlgBase.h"
#include "app/ui/dialogs/PageHandlerBase.h"
#include "process/OpenUrl.h"

class CMainDlg : public SOUI::SDlgBaseWnd {
public:
    using HWND = win::HWND;
    using UINT = win::UINT;
    using WPARAM = win::WPARAM;
    using LPARAM = win::LPARAM;
    using LRESULT = win::LRESULT;
    static constexpr const wchar_t* kLayout = L"LAYOUT:XML_MAINWND";
    // Ids of the layout's controls that the window finds by id.
    static constexpr int kFirstModeButton = 65600;  // the five home-mode buttons, in mode order
    static constexpr int kStartButton = 65624;      // "btn_start_scan_other"
    static constexpr int kScanPage = 65627;         // "page_scan"
    // The window's own commands (WM_COMMAND with notification code 0).
    static constexpr UINT kCommandHide = 41;
    static constexpr UINT kCommandShowOrHide = 42;
    static constexpr UINT kCommandClose = 43;

    // A question the window asks the user: title, lines (the first highlighted when `highlight`), OK and
    // No captions; answers kDlgOk for OK.
    struct Question {
        SOUI::SStringW title;
        std::vector<SOUI::SStringW> lines;
        bool highlightFirst = false;
        SOUI::SStringW okText, noText;
        bool selectable = false;  // its text can be selected and copied
    };
    using AskFunction = std::function<int(const Question&)>;
    // What Restart does after the user agreed: release what makes this process the first instance,
    // start the new one, end this one. When the new one cannot be started this one takes its place
    // back and goes on.
    struct RestartHooks {
        std::function<void()> releaseInstance;
        std::function<bool()> startNewProcess;
        std::function<void(int)> exitProcess;
        std::function<void()> retakeInstance;
    };

    CMainDlg();
    ~CMainDlg() override;

    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    bool OnEvent(SOUI::EventArgs* e) override;
    LRESULT OnInitDialog();
    // 1, or 0 for a malformed or refused record.
    LRESULT OnCopyData(WPARAM sender, const win::COPYDATASTRUCT* cds);
    void OnClose();
    // 0 when the user declines; does not return otherwise.
    LRESULT Restart();

    // Records whose sender is this window came from another process: only the scan hand-overs of
    // such records are taken; nothing else of them reaches any handler.
    void SetForeignSender(HWND sender) { foreignSender_ = sender; }
    void SetAskFunction(AskFunction fn) { ask_ = std::move(fn); }
    void SetRestartHooks(RestartHooks hooks) { restart_ = std::move(hooks); }
    void SetPageHandlers(std::shared_ptr<CPageHandlerBase> scanPage,
                         std::shared_ptr<CPageHandlerBase> helpPage);
    // Asks through the function a test set, else with the program's message box; kDlgOk for OK.
    int Ask(const Question& q);
    // Tells the user that a web address or folder could not be opened, showing it to be copied.
    void ShowOpenFailure(OpenTarget kind, const std::wstring& target);

    // The home page's places listed anew on a thread of their own (location/PlaceListing.h); once they
    // are in, the tiles are rebuilt, the groups shown that have tiles, and the tile chosen before chosen
    // again (the system drive's tile when there was none). While a place is listed as not answering the
    // places are listed again every few seconds, so that its answer shows when it comes.
    void RefreshHomeTiles();
    // Whether a listing of the places runs or waits to be shown.
    bool IsListingPlaces() const { return m_pLister && m_pLister->Busy(); }
    // A scan of the tile selected in any of the four grids.
    void ScanSelectedTile();
    // Whether the volume of a folder to scan is being looked up (ScanFolder).
    bool IsLookingUpFolder() const { return m_pFolderLookup != nullptr; }
    // Where the home page reads the places from (this machine unless a test says otherwise), and how long
    // a listing waits for a disk before it shows the disk as not answering.
    void SetStorageFacts(std::shared_ptr<const storage::StorageFacts> facts,
                         std::chrono::milliseconds listingWait = kListingWait);
    // Who takes a place to scan: the scan page unless a test says otherwise.
    void SetScanTarget(std::shared_ptr<IScanLocationTarget> target) { m_pScanTarget = std::move(target); }
    SPartTileSharedData* GetTileData() const { return m_pTileData.get(); }
    PageScanView* GetScanPage() const { return m_pScanView.get(); }

    int GetBusyCount() const { return m_nBusyCount; }
    const SOUI::SStringW& GetBusyText() const { return m_strBusyText; }
    uint64_t GetBusyDots() const { return m_nBusyDots; }
    bool IsQuitRequested() const { return m_bQuitRequested; }
    bool IsReady() const { return m_bReady; }
    SPartCaptionOvs* GetCaptionHandler() const { return m_pCaptionHandler.get(); }
    SPartBottomOvs* GetBottomHandler() const { return m_pBottomHandler.get(); }
    PageHelpToast* GetHelpToast() const { return m_pHelpToast.get(); }

private:
    void InitHomePage();
    void OnPlacesListed();
    void UpdateTileGroups();
    void SelectSystemDriveTile();
    bool OnTileSelChanged(SOUI::EventArgs* e);
    bool OnRefreshClick(SOUI::EventArgs* e);
    bool OnHomeModeClick(SOUI::EventArgs* e);
    void OnStartButtonHover(SOUI::EventArgs* e);
    // The tile view of a list (0 to 3), and the adapter that feeds it.
    SOUI::STileView* TileGrid(int list);
    SPartTileAdapter* TileAdapter(int list) const;
    // Hands a place to the scan target after checking that it can be read; a refusal is told. Drops a
    // folder's lookup still under way.
    void StartScan(const ScanLocation& location, ScanTargetKind scanMode, const std::wstring& wantedPath);
    // Scans a folder: its volume is looked up on a worker (the lookup resolves the path on its file
    // system and lists the places, either of which may wait on a device); once the answer is in, the
    // volume is scanned with the folder as the wanted path, or the user told that it has none.
    void ScanFolder(const std::wstring& folder, ScanTargetKind scanMode);
    void OnFolderLookedUp();
    void Tell(const SOUI::SStringW& line, const SOUI::SStringW& detail = SOUI::SStringW());
    void Tell(const SOUI::SStringW& line, const std::vector<SOUI::SStringW>& details);

    void OnBusyCount(WPARAM wp, LPARAM lp);
    void OnBusyTimer();
    // The overlay's label: the busy text with the dots of the moment.
    void ShowBusyText();
    void OnStartScanFromHome(WPARAM wp, LPARAM lp);
    // Scans what the last hand-over named.
    void OnHandOverScan();
    bool RouteToPages(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

    bool m_bInited = false;
    SOUI::SCtrlPart* m_pPartCaption = nullptr;
    SOUI::SCtrlPart* m_pPartBottom = nullptr;
    std::unique_ptr<SPartCaptionOvs> m_pCaptionHandler;
    std::unique_ptr<SPartBottomOvs> m_pBottomHandler;
    int32_t m_nBusyCount = 0;
    uint64_t m_nBusyDots = 0;
    SOUI::SStringW m_strBusyText;
    std::shared_ptr<SPartTileSharedData> m_pTileData;
    SPartTileAdapter* m_pAdapterPart = nullptr;
    SPartTileAdapter* m_pAdapterPartExt = nullptr;
    SPartTileAdapter* m_pAdapterDisk = nullptr;
    SPartTileAdapter* m_pAdapterLocal = nullptr;
    std::unique_ptr<PlaceLister> m_pLister;  // for the facts of m_pTileData
    std::chrono::milliseconds m_listingWait = kListingWait;
    bool m_bRefreshing = false;  // the user's refresh waits for its listing under the busy overlay
    bool m_bCheckingAccess = false;
    std::shared_ptr<IScanLocationTarget> m_pScanTarget;
    std::shared_ptr<PageScanView> m_pScanView;
    std::shared_ptr<CPageHandlerBase> m_pScanPage;
    std::shared_ptr<CPageHandlerBase> m_pHelpPage;
    std::shared_ptr<PageHelpToast> m_pHelpToast;  // the help page unless one was handed in
    bool m_bQuitRequested = false;
    bool m_bReady = false;
    bool m_bPainted = false;

    // The folder lookup whose answer is awaited; null when none is.
    struct FolderLookup;
    std::shared_ptr<FolderLookup> m_pFolderLookup;

    int32_t m_nHandOverCode = 0;
    std::wstring m_strHandOverPath;

    HWND foreignSender_ = nullptr;
    AskFunction ask_;
    RestartHooks restart_;
};

// The mounted lettered volume that holds a path, a host path ("/media/u/stick/DCIM") or one of the
// program's own form ("E:\DCIM"), among the volumes listed from facts as the home page lists them
// (location/PlaceListing.h): false when there is none. Resolves the path and lists the places: a worker's
// call (CMainDlg::ScanFolder), never the UI thread's; so is DrivePathOf of a host path.
bool MapPathToVolume(
    const std::wstring& path, ScanLocation& location,
    std::shared_ptr<const storage::StorageFacts> facts = std::make_shared<const storage::StorageFacts>());
// The same path in the program's form, as the scan page looks folders up ("E:\DCIM" for
// "/media/u/stick/DCIM" when the stick is E:); a path in that form already is kept.
std::wstring DrivePathOf(const std::wstring& path,
                         const storage::StorageFacts& facts = storage::StorageFacts());

// The one main window, created hidden on the first call (and initialised); null after DestroyMainDlg.
CMainDlg* GetMainDlg();
void DestroyMainDlg();
