/*
 * Builds and tears down the update controller and holds helpers that the other files share. init
 * creates the bridge to the update agent, the catalogue parser and the firmware control, registers
 * the bridge, and initialises the agent. Last it publishes the controller in pUpdateControl, which
 * delivered reports and step continuations read. Background steps go through runStep with a
 * CycleSteps ticket, so withdrawPendingSteps (called first by ResetUpdateProcess) makes pending
 * work and continuations do nothing. The destructor unpublishes, withdraws and waits for
 * background work before releasing timers, the engine watch and finally the bridge.
 */
#include "core/UpdateControl.h"
#include "installer/EngineWatch.h"

#include "catalogue/XMLParse.h"
#include "core/UCInterface.h"
#include "firmware/firmControl.h"

namespace tallowick {

// Null before init and after destruction; every reader checks it before use.
std::atomic<UpdateControl*> pUpdateControl{nullptr};

UpdateControl::UpdateControl(const platform::Platform& platform) : m_platform(platform) {}

std::unique_ptr<UpdateControl> UpdateControl::init(const platform::Platform& platform) {
    std::unique_ptr<UpdateControl> self(new UpdateControl(platform));
    self->LoadCfgFile();
    self->m_CurLang = "NULL";
    self->m_UpdateState = STATE_IDLE;
    self->m_pUCInterface = std::make_unique<UCInterface>(platform.mainLoop, platform.log);
    self->m_XMLParse = XMLParse::initWithFilePath(kDescriptionPath, platform.fileSystem,
                                                  platform.log, platform.sound);
    self->m_PackageInfo.clear();
    self->m_FirmWareControl = std::make_unique<firmControl>(platform);
    self->m_PackageList.clear();

    self->m_pUCInterface->RegisterSelf();
    self->m_pUCInterface->GetAgent();
    std::string configPath = kAgentConfigPath;
    // SetFilePath takes a non-const char*, so the constant is copied into a writable string first.
    self->m_pUCInterface->SetFilePath(configPath.data());
    self->m_pUCInterface->Init();

    self->m_DescriptDic.clear();
    self->m_SelectDic.clear();
    self->m_DeviceType.clear();
    self->m_PackageDeviceType.clear();
    self->m_haveDevice = false;
    self->m_ProcessViewList.clear();

    // Until this store, reports delivered from the bridge find no controller and are dropped.
    pUpdateControl = self.get();
    return self;
}

void UpdateControl::awakeFromNib() {
    LoadLanguage(std::nullopt, 0);
    m_PackageListView->setAction([this] { clickcheck(m_PackageListView); });
}

UpdateControl::~UpdateControl() {
    // Callbacks still queued or arriving find no controller from here on.
    UpdateControl* expected = this;
    // The pointer is cleared only if it still holds this controller, so a newer one stays
    // published.
    pUpdateControl.compare_exchange_strong(expected, nullptr);
    if (m_Application)
        m_Application->setDelegate(nullptr);
    // Steps still pending commit nothing from here on; one still running uses this controller
    // until it returns, and its continuation finds none.
    m_steps.withdraw();
    // Running background work finishes here, before the members it may use are destroyed.
    m_platform.background.waitIdle();
    // A flashing run in progress is waited for before its libraries are closed.
    m_FirmWareControl.reset();
    if (m_WaitInfoTimeOut)
        m_WaitInfoTimeOut->invalidate();
    if (m_ProcessTimer)
        m_ProcessTimer->invalidate();
    m_engineWatch.reset();
    // The bridge's destruction tells the agent to end its work; no callback comes after it.
    m_pUCInterface.reset();
}

void UpdateControl::stopWaitTimeOut() {
    if (m_WaitInfoTimeOut) {
        m_WaitInfoTimeOut->invalidate();
        m_WaitInfoTimeOut.reset();
    }
}

// Withdrawal comes first, so continuations of steps already begun do nothing. Example: from
// STATE_DOWNLOADING the clock stops, the bar goes to 0, then the package list, descriptions,
// selection and info are cleared, and the state becomes STATE_IDLE. STATE_FINISHED is left
// unchanged.
void UpdateControl::ResetUpdateProcess() {
    withdrawPendingSteps();
    switch (m_UpdateState) {
    case STATE_IDLE:
    case STATE_FINISHED:
        return;
    case STATE_CHECKING:
        m_UpdateState = STATE_IDLE;
        return;
    case STATE_DOWNLOADING:
    case STATE_UPDATING_FIRMWARE:
    case STATE_UPDATING_CM:
        stopElapsedClock();
        m_ProcessBar->setDoubleValue(0);
        [[fallthrough]];
    case STATE_SELECTING:
        m_PackageList.clear();
        [[fallthrough]];
    case STATE_NEW_VERSION:
        m_DescriptDic.clear();
        m_SelectDic.clear();
        m_PackageList.clear();
        m_PackageInfoView->setString("");
        m_PackageInfo.clear();
        m_UpdateState = STATE_IDLE;
        return;
    default:
        return;
    }
}

bool UpdateControl::HaveCompatibleDevice() {
    return m_haveDevice && m_DeviceType == m_PackageDeviceType;
}

bool UpdateControl::HaveFirmwareWithInfo(const plist::Dictionary&) {
    return false;
}

bool UpdateControl::HaveUIWithInfo(const plist::Dictionary&) {
    return false;
}

// Entries whose bundle identifier is missing or not a string are skipped.
bool UpdateControl::isProcExist(const std::string& bundleIdentifier) {
    for (const auto& app : m_platform.workspace.launchedApplications()) {
        const plist::Value* id = app.find("NSApplicationBundleIdentifier");
        if (id && id->asString() && *id->asString() == bundleIdentifier)
            return true;
    }
    return false;
}

// The ticket is taken on the UI thread when the step begins. The work runs only while the ticket
// is current, and it gets the ticket so it can commit under its lock. The continuation first
// checks that this controller is still published; then it runs then() if the ticket is current,
// and withdrawn (when given) if not.
void UpdateControl::runStep(std::function<void(const CycleSteps::Ticket&)> work,
                            std::function<void()> then, std::function<void()> withdrawn) {
    const CycleSteps::Ticket ticket = m_steps.take();
    m_platform.background.run(
        [ticket, work = std::move(work)] {
            if (ticket.current())
                work(ticket);
        },
        [this, ticket, then = std::move(then), withdrawn = std::move(withdrawn)] {
            if (pUpdateControl.load() != this)
                return;
            if (ticket.current())
                then();
            else if (withdrawn)
                withdrawn();
        });
}

void UpdateControl::checkpoint(const char* point) {
    m_platform.background.checkpoint(point);
}

void UpdateControl::withdrawPendingSteps() {
    m_steps.withdraw();
    m_FirmWareControl->withdrawRun();
}

void UpdateControl::finishWithOKButton() {
    UpdateTextColorFor(STATE_FINISHED, m_SelectedModule);
    m_OKCancelBtn->setEnabled(true);
    m_OKCancelBtn->setTitle(MapLangString("CM_UPDATER_STR_OK"));
}

// Ending is refused while firmware is being written or while the engine watch exists.
bool UpdateControl::applicationShouldTerminate() {
    if (m_FirmWareControl->flashing()) {
        m_platform.log.line("The program cannot end now: the modem's firmware is being written.");
        return false;
    }
    if (m_engineWatch) {
        m_platform.log.line("The program cannot end now: the dashboard is being installed.");
        return false;
    }
    return true;
}

void UpdateControl::beginSheet(platform::Window* sheet) {
    m_Application->beginSheet(*sheet, *m_UpdateWnd);
}

void UpdateControl::endSheet(platform::Window* sheet) {
    // The sheet is ordered out before the application ends it.
    sheet->orderOut();
    m_Application->endSheet(*sheet);
}

} // namespace tallowick
