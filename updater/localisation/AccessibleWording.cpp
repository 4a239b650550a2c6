// What a screen reader is told of the windows beyond their shown texts, in the current language.

#include "core/UpdateControl.h"
#include "localisation/LanguageKeys.h"

namespace tallowick {

namespace {

using platform::NamedColor;

// A step's state, as its label's colour shows it.
const char* stepStateKey(NamedColor color) {
    switch (color) {
    case NamedColor::Magenta:
        return langkey::CM_UPDATER_A11Y_STEP_CURRENT_STR;
    case NamedColor::Purple:
        return langkey::CM_UPDATER_A11Y_STEP_DONE_STR;
    case NamedColor::Gray:
        return langkey::CM_UPDATER_A11Y_STEP_SKIPPED_STR;
    case NamedColor::Black:
        break;
    }
    return langkey::CM_UPDATER_A11Y_STEP_PENDING_STR;
}

} // namespace

void UpdateControl::UpdateAccessibleWording() {
    // A control that the window set does not have is skipped, as for the shown wording.
    auto name = [this](platform::Control* control, const char* key) {
        if (control)
            control->setAccessibleName(MapLangString(key));
    };
    using namespace langkey;

    name(m_WaitWnd, CM_UPDATER_A11Y_WAIT_WND_STR);
    name(m_WaitInfoView, CM_UPDATER_A11Y_WAITINFO_STR);
    name(m_UpdateInfoWnd, CM_UPDATER_A11Y_NEWVERSION_WND_STR);
    name(m_PackageInfoView, CM_UPDATER_A11Y_PACKAGEINFO_STR);
    name(m_ModuleSelWnd, CM_UPDATER_A11Y_MODULESEL_WND_STR);
    name(m_PackageListView, CM_UPDATER_A11Y_PACKAGE_TABLE_STR);
    name(m_InfoView, CM_UPDATER_A11Y_PACKAGE_DESCRIPTION_STR);
    name(m_UpdateWnd, CM_UPDATER_A11Y_UPDATE_WND_STR);
    name(m_ProcessInfoView, CM_UPDATER_A11Y_PROCESSINFO_STR);
    name(m_ProcessBar, CM_UPDATER_A11Y_PROGRESS_STR);
    name(m_ElapseTime, CM_UPDATER_A11Y_ELAPSED_STR);
    name(m_FirmwareCancelWnd, CM_UPDATER_A11Y_NODEVICE_SHEET_STR);
    name(m_CloseUIWnd, CM_UPDATER_A11Y_CLOSEUI_SHEET_STR);
    name(m_MakeSureModemWnd, CM_UPDATER_A11Y_KEEPPOWER_SHEET_STR);
    name(m_ReInsertModemWnd, CM_UPDATER_A11Y_REINSERT_SHEET_STR);
    describeUpdateSteps();
}

void UpdateControl::describeUpdateSteps() {
    for (platform::Label* step : {m_DownLoadText, m_UpdateFWText, m_UpdateUIText, m_UpdateEndText})
        if (step)
            step->setAccessibleDescription(MapLangString(stepStateKey(step->textColor())));
}

} // namespace tallowick
