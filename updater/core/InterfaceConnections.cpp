// The connections that the interface description makes when it is loaded: the controller's
// window and control fields, the buttons' actions and the package table's data source.

#include "core/UpdateControl.h"

namespace tallowick {

// CONNECT expands once per entry of TALLOWICK_CONTROLS and copies the same-named field from the
// window set into this controller; it uses only its first argument.
void UpdateControl::connectInterface(const platform::WindowSet& w) {
#define CONNECT(name, kind, window, dismissedBy) name = w.name;
    TALLOWICK_CONTROLS(CONNECT)
#undef CONNECT
    m_Application = w.application;
    // The destructor clears this delegate again before the controller goes.
    m_Application->setDelegate(this);

    // Each button is paired with the action it triggers. The table reads the button fields, so it
    // must come after the CONNECT expansion has filled them.
    const struct {
        platform::Button* button;
        void (UpdateControl::*action)(platform::Control*);
    } actions[] = {
        {m_WaitOKBtn, &UpdateControl::WaitInfoOK},
        {m_InfoCancelBtn, &UpdateControl::UpdateInfoCancel},
        {m_InfoNextBtn, &UpdateControl::UpdateInfoNext},
        {m_UpdateBtn, &UpdateControl::UpdateSelStartUpdate},
        {m_SelBackBtn, &UpdateControl::UpdateSelBack},
        {m_SelCancelBtn, &UpdateControl::UpdateSelCancel},
        {m_OKCancelBtn, &UpdateControl::UpdateCancelOK},
        {m_FirmwareCancelBtn, &UpdateControl::CancelFirmwareUpdate},
        {m_CloseUIOK, &UpdateControl::CloseUIOK},
        {m_CloseUICancel, &UpdateControl::CloseUICancel},
        {m_MakeSureOKBtn, &UpdateControl::MakeSureOK},
        {m_MakeSureCancelBtn, &UpdateControl::MakeSureCancel},
        {m_ReInsertModemOK, &UpdateControl::ReInsertModemOK},
    };
    for (const auto& a : actions) {
        platform::Button* sender = a.button;
        auto action = a.action;
        // The sender is captured by value, so each action receives its own button as sender.
        sender->setAction([this, sender, action] { (this->*action)(sender); });
    }
    m_PackageListView->setDataSource(this);
}

} // namespace tallowick
