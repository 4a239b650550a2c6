#pragma once
// The update manager's one controller: the state of the update cycle, the bridge to the update
// agent, the package description and selection, the flashing controller and every window of
// the wizard. Its operations are defined in the folder of the subsystem they belong to.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ClientInfo.h"
#include "core/CycleSteps.h"
#include "platform/AppleEvent.h"
#include "platform/ApplicationDelegate.h"
#include "platform/Controls.h"
#include "platform/Platform.h"
#include "platform/Plist.h"
#include "platform/SystemPaths.h"
#include "platform/WindowSet.h"

namespace tallowick {

class UCInterface;
class XMLParse;
class firmControl;
class EngineWatch;

// m_UpdateState
enum : std::int32_t {
    STATE_IDLE = 0,
    STATE_CHECKING = 1,
    STATE_NEW_VERSION = 2,
    STATE_SELECTING = 3,
    STATE_DOWNLOADING = 4,
    STATE_UPDATING_FIRMWARE = 5,
    STATE_UPDATING_CM = 6,
    STATE_FINISHED = 7,
};

// m_SelectedModule: bit 1 firmware, bit 2 dashboard
enum : std::int32_t {
    MODULE_NONE = 0,
    MODULE_FIRMWARE = 1,
    MODULE_CM = 2,
    MODULE_BOTH = 3,
};

// "CMD_ID" of a message dictionary
enum : std::int32_t {
    CMD_INIT = 1,
    CMD_UPDATE = 2,
    CMD_DEVICE_STATE = 3,
    CMD_CLOSE_NET = 4,
    CMD_CLOSE_UI = 5,
    CMD_UE_PROCESS = 6,
    CMD_UE_RESULT = 7,
};

inline constexpr const char* kDashboardBundleIdentifier = "com.brenlo.USBMODEM";

using LanguageTable = std::unordered_map<std::string, std::string>;

class UpdateControl : public platform::ApplicationDelegate, public platform::TableDataSource {
public:
    // ---- creation and destruction --------------------------------------------------------
    static std::unique_ptr<UpdateControl> init(const platform::Platform& platform);
    ~UpdateControl() override;
    UpdateControl(const UpdateControl&) = delete;
    UpdateControl& operator=(const UpdateControl&) = delete;

    // The interface description's connections: outlets and button actions.
    void connectInterface(const platform::WindowSet& windows);
    void awakeFromNib() override;

    // ---- the dashboard's messages (core/MessageHandlers.cpp) ---------------------------------
    void applicationWillFinishLaunching() override;
    void handleAppleEvent(const platform::AppleEvent& event, platform::AppleEvent* reply);
    void handleInitMessage(const plist::Dictionary& message);
    void handleUpdateMessage(const plist::Dictionary& message);
    void handleDeviceStateMessage(const plist::Dictionary& message);
    void handleCloseNetMessage(const plist::Dictionary& message);
    void handleCloseUIMessage(const plist::Dictionary& message);
    void handleUEProcessMessage(const plist::Dictionary& message);
    void handleUEResultMessage(const plist::Dictionary& message);

    // ---- controller queries ------------------------------------------------------------
    void ResetUpdateProcess();
    bool HaveCompatibleDevice();
    bool HaveFirmwareWithInfo(const plist::Dictionary& package);
    bool HaveUIWithInfo(const plist::Dictionary& package);
    bool isProcExist(const std::string& bundleIdentifier);

    // ---- the agent's reports (core/AgentEvents.cpp) ------------------------------------------
    void ManualUpdateState(int state);
    void DownloadFinished(bool success);
    void DownloadProcess(const std::optional<std::string>& text, double percent);
    // A run of download reports that arrived back to back, applied as one: every text in
    // order as its own progress line (repeats dropped as usual), then the last percentage.
    void DownloadProcessBatch(const std::vector<std::optional<std::string>>& texts, double percent);

    // ---- package catalogue -----------------------------------------------------------------
    void HaveNewVersion();
    void ParseUpdatePackageInfo();

    // ---- wizard windows ----------------------------------------------------------------------
    void WaitInfoOK(platform::Control* sender);
    void WaitInfoTimeOut(platform::Timer& timer);
    void UpdateInfoCancel(platform::Control* sender);
    void UpdateInfoNext(platform::Control* sender);
    void UpdateSelBack(platform::Control* sender);
    void UpdateSelStartUpdate(platform::Control* sender);
    void UpdateSelCancel(platform::Control* sender);
    void UpdateCancelOK(platform::Control* sender);

    // ---- module selection table ----------------------------------------------------------------
    int numberOfRowsInTableView(platform::PackageTable& table) override;
    plist::Value tableViewObjectValueForTableColumnRow(platform::PackageTable& table,
                                                       const std::string& column, int row) override;
    void tableViewWillDisplayCellForTableColumnRow(platform::PackageTable& table,
                                                   std::string& cellTitle,
                                                   const std::string& column, int row) override;
    void tableViewSelectionDidChange(platform::PackageTable& table) override;
    bool tableViewShouldEditTableColumnRow(platform::PackageTable& table, const std::string& column,
                                           int row) override;
    void clickcheck(platform::Control* sender);

    // ---- progress display -------------------------------------------------------------------
    void AddProcessInfo(const std::optional<std::string>& text, bool needCheck);
    void UpdateTextColorFor(int state, int module);
    void UpdateElapseTime(platform::Timer& timer);

    // ---- configuration and language -----------------------------------------------------------
    void LoadCfgFile();
    void LoadLanguage(const std::optional<std::string>& language, int type);
    std::string MapLangString(const std::string& key);
    void UpdateNibWording();

    // ---- dashboard installation -----------------------------------------------------------------
    void GoToUIUpdate();
    void StartUIUpdate();
    void UnZipFile(const std::string& archivePath);
    bool killMacSwapper();
    bool startMacSwapper();
    // The right is obtained on a reference that the installation job owns until its
    // continuation hands it to m_AuthRef on the UI thread.
    std::int32_t creatAuthorization(std::unique_ptr<platform::AuthorizationRef>& authRef,
                                    const CycleSteps::Ticket& ticket);
    // Starts the installer with the right, only while the job's cycle is current; `started`
    // follows it.
    std::int32_t AuthStartEngine(platform::AuthorizationRef* authRef,
                                 const CycleSteps::Ticket& ticket,
                                 std::unique_ptr<platform::ToolProcess>& started);
    void releaseAuthorization();
    void CancelUIUpdate();
    bool UpdateUIProcess(double fraction, int processState);
    bool UpdateUIResult(int result);

    // ---- confirmation sheets
    // ----------------------------------------------------------------------
    void CancelFirmwareUpdate(platform::Control* sender);
    void CloseUIOK(platform::Control* sender);
    void CloseUICancel(platform::Control* sender);
    void MakeSureOK(platform::Control* sender);
    void MakeSureCancel(platform::Control* sender);
    void ReInsertModemOK(platform::Control* sender);

    // ---- firmware flashing
    // -----------------------------------------------------------------------
    bool UpdateFWProcess(double percent, int stage);
    // A run of stage reports that arrived back to back, applied as one: each stage's line in
    // order (repeats dropped as usual), then the last percentage.
    void UpdateFWProcessBatch(const std::vector<int>& stages, double percent);
    bool UpdateFWResult(int result);

    // The close box of a window whose own button is disabled asks this: the program may end,
    // except while the firmware is written or the dashboard installed.
    bool applicationShouldTerminate() override;

    // The services the controller works through.
    const platform::Platform& platform() const { return m_platform; }

private:
    explicit UpdateControl(const platform::Platform& platform);
    void openWaitWindow();
    void beginSheet(platform::Window* sheet);
    void endSheet(platform::Window* sheet);
    // Stops and drops the wait window's time-out timer, if there is one.
    void stopWaitTimeOut();
    // The update window's elapsed-time clock: started from zero when the download begins,
    // stopped and forgotten when the cycle is reset or left.
    void startElapsedClock();
    void stopElapsedClock();
    // Appends progress lines by the rules of AddProcessInfo and shows the list once.
    void appendProcessLines(const std::vector<std::optional<std::string>>& texts, bool needCheck);
    void showUpdateWindow();
    // What a screen reader is told in the current language: the names of the windows, sheets
    // and controls without a text of their own, and the state of each update step, which its
    // colour shows.
    void UpdateAccessibleWording();
    void describeUpdateSteps();

    // Dashboard step and sheets.
    // Runs a composed command; one that did not fit its buffer is logged instead.
    void runCommand(const std::optional<std::string>& command);
    void dropDashboard();
    void cancelledEnding();
    void skipFirmware();
    // Firmware step.
    // Starts the flashing run; the lock against sleep and shutdown (if one was taken) is held
    // while the run's library writes.
    void startFlashing(const std::string& model, std::unique_ptr<platform::SleepLock> sleepLock);
    // A lock against sleep and shutdown for a step that must not be cut short, `why` being the
    // reason shown to a person (any thread). One that cannot be taken is logged, naming `step`,
    // and the step goes on without it.
    std::unique_ptr<platform::SleepLock> holdOffSleep(const std::string& why, const char* step);
    // The check of a downloaded archive against its package entry's digest and signature, made
    // on the UI thread from what the controller holds, to be run on the background runner. It
    // answers false when the archive is refused, after logging why and removing an unpacked
    // folder of that package left from before.
    std::function<bool()> archiveCheck(const std::string& archivePath);
    // A step of the cycle: `work` runs on the background runner while the cycle that began the
    // step is current (it gets the step's ticket to check before each commit); then, on the UI
    // thread and while this controller is still the one, `then` when the cycle is still
    // current, else `withdrawn` (which gives back what the work obtained).
    void runStep(std::function<void(const CycleSteps::Ticket&)> work, std::function<void()> then,
                 std::function<void()> withdrawn = {});
    // A named point of a step on the runner's thread, where a test runner may hold it.
    void checkpoint(const char* point);
    // The cycle has ended or moved on: every step still pending for it is withdrawn, and the
    // flashing run's later reports are dropped.
    void withdrawPendingSteps();
    // The end of a cycle as the update window shows it, after the flashing, the installation
    // or a cancel: STATE_FINISHED's colours and the window's button as OK.
    void finishWithOKButton();
    // Follows the installer that AuthStartEngine started, until its result or its end, holding
    // the lock against sleep and shutdown meanwhile.
    void watchEngine(std::unique_ptr<platform::ToolProcess> engine,
                     std::unique_ptr<platform::SleepLock> sleepLock);
    // The installer ended and no result came: the installation counts as failed (the package
    // as refused when the install helper refused it; a right refused as it started ends the
    // step like a refused right).
    void engineEndedWithoutResult(int exitCode, std::int32_t authorizationStatus);

    const platform::Platform m_platform;
    // The background steps of the current cycle.
    CycleSteps m_steps;
    std::unique_ptr<EngineWatch> m_engineWatch;
    // The agent has reported the end of the download it was last asked for.
    bool m_downloadEnded = false;
    // UpdateCfg.plist is there but could not be read: every package is refused.
    bool m_configUnreadable = false;

public:
    // ---- fields, in their declared order ---------------------------------------------------
    std::unique_ptr<const LanguageTable> m_LangDict;
    mutable std::mutex m_DictLock;
    std::string m_CurLang;
    std::optional<plist::Dictionary> m_ConfigDict;
    std::unique_ptr<UCInterface> m_pUCInterface;
    std::unique_ptr<platform::AuthorizationRef> m_AuthRef;
    XMLParse* m_XMLParse = nullptr; // the shared instance, lives until the program ends
    std::int32_t m_UpdateState = STATE_IDLE;
    std::int32_t m_SelectedModule = MODULE_NONE;
    plist::Dictionary m_DescriptDic;
    plist::Dictionary m_SelectDic;
    std::unique_ptr<firmControl> m_FirmWareControl;
    std::vector<std::string> m_ProcessViewList;
    std::int32_t m_UpdateMode = 0;
    std::shared_ptr<platform::Timer> m_WaitInfoTimeOut;
    bool m_WaitOKBtnState = false;
    bool m_WaitInfoCanceled = false;
    std::string m_PackageInfo;
    plist::Array m_PackageList;
    std::string m_DeviceType;
    std::string m_PackageDeviceType;
    bool m_haveDevice = false;
    std::shared_ptr<platform::Timer> m_ProcessTimer;
    std::optional<double> m_StartTime;
    bool m_isDownfailed = false;

    // ---- windows, views and buttons (belong to the interface description) -----------------------
    // One field per control of the window set's list (platform/WindowSet.h): m_WaitWnd,
    // m_WaitOKBtn, m_PackageListView, ...
    TALLOWICK_CONTROLS(TALLOWICK_CONTROL_FIELD)
    platform::Application* m_Application = nullptr;
};

// The one controller, written at the end of init; the agent's and the flashing worker's
// callbacks reach it through here (they run their work on the UI thread).
extern std::atomic<UpdateControl*> pUpdateControl;

} // namespace tallowick
