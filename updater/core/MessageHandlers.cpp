// What the controller does for each message the dashboard sends over the socket: the message
// event is decoded, the keys its command reads are checked, and "CMD_ID" picks the handler.

#include <cstring>
#include <span>
#include <string_view>

#include "core/UCInterface.h"
#include "core/UpdateControl.h"

namespace tallowick {

namespace {

// An accepted message event has kGURL as both its class and its ID, and carries its body in the
// parameter under kUCMS.
constexpr platform::FourCharCode kGURL = platform::fourCharCode("GURL");
constexpr platform::FourCharCode kUCMS = platform::fourCharCode("UCMS");

// String accepts only a string; Number accepts a number or a string (see hasKind).
enum class KeyKind { String, Number };

struct KeyRule {
    std::string_view key;
    KeyKind kind;
    bool optional = false; // a wrongly typed optional key counts as missing
};

// The keys each command reads and what their values must be. Numbers (integers, reals and
// booleans) may also come as strings, which read through Foundation's conversions.
constexpr KeyRule kUpdateKeys[] = {
    {"UI_Language", KeyKind::String, true},  {"OS", KeyKind::String},
    {"DEVICE_TYPE", KeyKind::String},        {"UI_VERSION", KeyKind::String},
    {"FW_VERSION", KeyKind::String},         {"UNSIGNED_ID", KeyKind::String},
    {"CLIENT_GROUP", KeyKind::String},       {"LANGUAGE", KeyKind::String},
    {"EXTERN_PARA", KeyKind::String},        {"UPDATE_MODE", KeyKind::Number},
    {"DEVICE_STATE", KeyKind::Number, true},
};
// "DEVICE_TYPE" is read only when "DEVICE_STATE" reports a modem.
constexpr KeyRule kDeviceGoneKeys[] = {{"DEVICE_STATE", KeyKind::Number}};
// Used when "DEVICE_STATE" is true, so the device type is checked only then.
constexpr KeyRule kDevicePresentKeys[] = {{"DEVICE_STATE", KeyKind::Number},
                                          {"DEVICE_TYPE", KeyKind::String}};
constexpr KeyRule kProcessKeys[] = {{"UPDA_PROCESS", KeyKind::Number},
                                    {"UPDA_STATE", KeyKind::Number}};
constexpr KeyRule kResultKeys[] = {{"UPDA_RESULT", KeyKind::Number}};

// Picks the rule table for a command. For CMD_DEVICE_STATE it reads "DEVICE_STATE" before that key
// is checked: a true value selects the present-device table, and a missing or false one selects
// the gone table. Commands without a table (init, close net, close UI) get an empty span, so
// nothing is checked for them.
std::span<const KeyRule> keysRead(const plist::Dictionary& message, int command) {
    switch (command) {
    case CMD_UPDATE:
        return kUpdateKeys;
    case CMD_DEVICE_STATE: {
        const plist::Value* state = message.find("DEVICE_STATE");
        if (state && state->boolValue())
            return kDevicePresentKeys;
        return kDeviceGoneKeys;
    }
    case CMD_UE_PROCESS:
        return kProcessKeys;
    case CMD_UE_RESULT:
        return kResultKeys;
    default:
        return {};
    }
}

// A string passes for either kind; only a non-string fails a String rule.
bool hasKind(const plist::Value& value, KeyKind kind) {
    return kind == KeyKind::String ? value.isString() : (value.isNumber() || value.isString());
}

// Checks the keys the command reads. A wrongly typed required key gives that rule; a wrongly
// typed optional one is taken out of the message, which then reads as if it were missing.
const KeyRule* admit(plist::Dictionary& message, int command) {
    // The loop walks the rule table, not the message, so erasing a key inside it is harmless.
    for (const KeyRule& rule : keysRead(message, command)) {
        const plist::Value* value = message.find(rule.key);
        // A missing key passes, required or not; the handler then reads it through the
        // dictionary's accessors.
        if (!value || hasKind(*value, rule.kind))
            continue;
        if (!rule.optional)
            return &rule;
        message.erase(rule.key);
    }
    return nullptr;
}

} // namespace

// Routes each GURL/GURL event from the message channel to handleAppleEvent, with no reply event.
void UpdateControl::applicationWillFinishLaunching() {
    m_platform.messageChannel.setEventHandler(
        kGURL, kGURL,
        [this](const platform::AppleEvent& event) { handleAppleEvent(event, nullptr); });
}

// The steps run in order: filter the event, take its parameter, parse it, range-check "CMD_ID",
// drop an update request outside idle, type-check the keys, and dispatch. Each drop returns before
// any handler runs.
void UpdateControl::handleAppleEvent(const platform::AppleEvent& event, platform::AppleEvent*) {
    if (event.eventClass != kGURL || event.eventID != kGURL)
        return;

    const platform::AppleEventParameter* parameter = event.paramDescriptorForKeyword(kUCMS);
    if (!parameter) {
        m_platform.log.line("Message dropped: the event has no UCMS parameter");
        return;
    }
    std::optional<plist::Value> parsed = plist::parseXml(parameter->data);
    if (!parsed || !parsed->isDictionary()) {
        m_platform.log.line("Message dropped: its data is not a property-list dictionary");
        return;
    }
    // The dictionary is moved out so that admit can erase from it.
    plist::Dictionary message = std::move(*parsed->asDictionary());

    const int command = message.intValue("CMD_ID");
    // A command outside CMD_INIT to CMD_UE_RESULT is dropped without a log line.
    if (command < CMD_INIT || command > CMD_UE_RESULT)
        return;
    // A request outside the idle state reads nothing: it is dropped as it stands.
    if (command == CMD_UPDATE && m_UpdateState != STATE_IDLE)
        return;
    // When this passes, admit may already have removed wrongly typed optional keys, so the handler
    // sees them as absent.
    if (const KeyRule* wrong = admit(message, command)) {
        m_platform.log.NSLog("Message dropped: the value of %.*s has the wrong type",
                             static_cast<int>(wrong->key.size()), wrong->key.data());
        return;
    }

    switch (command) {
    case CMD_INIT:
        m_platform.log.line("quorlan:Deal the Init message");
        handleInitMessage(message);
        break;
    case CMD_UPDATE:
        handleUpdateMessage(message);
        break;
    case CMD_DEVICE_STATE:
        handleDeviceStateMessage(message);
        break;
    case CMD_CLOSE_NET:
        handleCloseNetMessage(message);
        break;
    case CMD_CLOSE_UI:
        handleCloseUIMessage(message);
        break;
    case CMD_UE_PROCESS:
        handleUEProcessMessage(message);
        break;
    case CMD_UE_RESULT:
        handleUEResultMessage(message);
        break;
    default:
        break;
    }
}

// The bridge skips this call when it has no agent object.
void UpdateControl::handleInitMessage(const plist::Dictionary&) {
    m_pUCInterface->Init();
    m_platform.log.line("Init Command");
}

// Starts a manual check: the state becomes STATE_CHECKING and the OK button stays disabled until
// ManualUpdateState receives a state that ends the wait. The old timer is stopped before a new one
// is scheduled, so no two timers can fire, and m_WaitInfoCanceled is cleared so that
// ManualUpdateState shows the agent's states again.
void UpdateControl::openWaitWindow() {
    m_UpdateState = STATE_CHECKING;
    m_WaitInfoView->setString("");
    m_WaitOKBtn->setTitle(MapLangString("CM_UPDATER_STR_OK"));
    m_WaitOKBtn->setEnabled(false);
    m_WaitOKBtnState = true;
    m_WaitInfoCanceled = false;
    stopWaitTimeOut();
    m_WaitInfoTimeOut = m_platform.mainLoop.scheduleTimer(
        120.0, true, [this](platform::Timer& timer) { WaitInfoTimeOut(timer); });
    m_WaitWnd->orderFrontRegardless();
}

void UpdateControl::handleUpdateMessage(const plist::Dictionary& message) {
    // The handler checks the idle state itself too, so it never starts a second cycle.
    if (m_UpdateState != STATE_IDLE)
        return;

    // If "UI_Language" had the wrong type, admit erased it, find fails here, and the current
    // language stays.
    if (const plist::Value* language = message.find("UI_Language"))
        LoadLanguage(language->stringValue(), 1);

    // The structure is zeroed first, so any field that setClientInfoField leaves unset stays zero.
    _CLIENT_INFO info;
    std::memset(&info, 0, sizeof info);
    setClientInfoField(info.OS, message.stringValue("OS"));
    setClientInfoField(info.DeviceType, message.stringValue("DEVICE_TYPE"));
    setClientInfoField(info.UIVersion, message.stringValue("UI_VERSION"));
    setClientInfoField(info.FWVersion, message.stringValue("FW_VERSION"));
    setClientInfoField(info.UnsignedID, message.stringValue("UNSIGNED_ID"));
    setClientInfoField(info.ClientGroup, message.stringValue("CLIENT_GROUP"));
    setClientInfoField(info.Language, message.stringValue("LANGUAGE"));
    setClientInfoField(info.ExternPara, message.stringValue("EXTERN_PARA"));

    const int mode = message.intValue("UPDATE_MODE");
    m_UpdateMode = mode;

    // When "DEVICE_STATE" is absent, the device fields keep their earlier values. When it is
    // present, "DEVICE_TYPE" is stored even if the state is false.
    if (const plist::Value* deviceState = message.find("DEVICE_STATE")) {
        m_haveDevice = deviceState->boolValue();
        m_DeviceType = message.stringValue("DEVICE_TYPE");
    }

    // Only a manual request leaves idle here. In another mode the state stays STATE_IDLE, and
    // ManualUpdateState then ignores the agent's check states.
    if (mode == UPDATE_MODE_MANUAL)
        openWaitWindow();

    m_pUCInterface->Update(static_cast<_UpdateMode>(mode), copyClientInfo(info));
    m_platform.log.line("Update Command");
}

// If the firmware-cancel sheet is up and the newly reported device matches the package's type,
// that sheet is replaced. The choice is the same as after a download: the close-dashboard sheet if
// the dashboard runs, otherwise the modem confirmation.
void UpdateControl::handleDeviceStateMessage(const plist::Dictionary& message) {
    m_haveDevice = message.boolValue("DEVICE_STATE");
    if (!m_haveDevice) {
        // A gone device also loses its type, so HaveCompatibleDevice answers false until a new
        // report.
        m_DeviceType.clear();
    } else {
        m_DeviceType = message.stringValue("DEVICE_TYPE");
        if (m_FirmwareCancelWnd->isVisible() && HaveCompatibleDevice()) {
            endSheet(m_FirmwareCancelWnd);
            m_platform.log.line("End the FirmwareCancelWnd .");
            if (isProcExist(kDashboardBundleIdentifier))
                beginSheet(m_CloseUIWnd);
            else
                beginSheet(m_MakeSureModemWnd);
        }
    }
    m_platform.log.line("Device State Command");
}

// The close-net and close-UI messages are accepted and dispatched, but change nothing.
void UpdateControl::handleCloseNetMessage(const plist::Dictionary&) {}

void UpdateControl::handleCloseUIMessage(const plist::Dictionary&) {}

void UpdateControl::handleUEProcessMessage(const plist::Dictionary& message) {
    // The values come through the dictionary's conversions, because the rules also admit strings
    // for these keys.
    const double fraction = message.doubleValue("UPDA_PROCESS");
    const int state = message.intValue("UPDA_STATE");
    UpdateUIProcess(fraction, state);
}

void UpdateControl::handleUEResultMessage(const plist::Dictionary& message) {
    UpdateUIResult(message.intValue("UPDA_RESULT"));
}

} // namespace tallowick
