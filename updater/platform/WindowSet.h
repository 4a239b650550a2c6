#pragma once
// The loaded interface description: every window, sheet and control of the wizard, named by
// the controller field that refers to it, and the application object.

#include <string>
#include <string_view>

#include "platform/Controls.h"

namespace tallowick::platform {

class ApplicationDelegate;

class Application {
public:
    virtual ~Application() = default;
    // Shows a sheet attached to a window (no delegate, no end operation).
    virtual void beginSheet(Window& sheet, Window& modalFor) = 0;
    virtual void endSheet(Window& sheet) = 0;
    // Ends the application's main loop.
    virtual void terminate() = 0;
    // The object asked before the user ends the program (none: the program may always end).
    // It is not owned and stays registered until it is replaced.
    virtual void setDelegate(ApplicationDelegate* delegate) = 0;
    virtual ApplicationDelegate* delegate() const = 0;
};

// One expansion per control, so that backends, the trace and the outlet connections all
// follow the same list.
// The four windows of the wizard, and the four sheets that are begun on the update window.
#define TALLOWICK_MAIN_WINDOWS(X)                                                                  \
    X(m_WaitWnd)                                                                                   \
    X(m_UpdateInfoWnd)                                                                             \
    X(m_ModuleSelWnd)                                                                              \
    X(m_UpdateWnd)

#define TALLOWICK_SHEETS(X)                                                                        \
    X(m_FirmwareCancelWnd)                                                                         \
    X(m_CloseUIWnd)                                                                                \
    X(m_MakeSureModemWnd)                                                                          \
    X(m_ReInsertModemWnd)

#define TALLOWICK_WINDOWS(X) TALLOWICK_MAIN_WINDOWS(X) TALLOWICK_SHEETS(X)

#define TALLOWICK_BUTTONS(X)                                                                       \
    X(m_WaitOKBtn)                                                                                 \
    X(m_InfoCancelBtn)                                                                             \
    X(m_InfoNextBtn)                                                                               \
    X(m_UpdateBtn)                                                                                 \
    X(m_SelBackBtn)                                                                                \
    X(m_SelCancelBtn)                                                                              \
    X(m_OKCancelBtn)                                                                               \
    X(m_FirmwareCancelBtn)                                                                         \
    X(m_CloseUIOK)                                                                                 \
    X(m_CloseUICancel)                                                                             \
    X(m_MakeSureOKBtn)                                                                             \
    X(m_MakeSureCancelBtn)                                                                         \
    X(m_ReInsertModemOK)

#define TALLOWICK_TEXTVIEWS(X)                                                                     \
    X(m_WaitInfoView)                                                                              \
    X(m_PackageInfoView)                                                                           \
    X(m_InfoView)                                                                                  \
    X(m_ProcessInfoView)

#define TALLOWICK_LABELS(X)                                                                        \
    X(m_ElapseTime)                                                                                \
    X(m_DownLoadText)                                                                              \
    X(m_UpdateFWText)                                                                              \
    X(m_UpdateUIText)                                                                              \
    X(m_UpdateEndText)                                                                             \
    X(m_ModemText)                                                                                 \
    X(m_CloseUIText)                                                                               \
    X(m_MakeSureText)                                                                              \
    X(m_ReInsertModemText)

#define TALLOWICK_PROGRESSBARS(X) X(m_ProcessBar)
#define TALLOWICK_TABLES(X) X(m_PackageListView)

struct WindowSet {
#define TALLOWICK_FIELD(T, name) T* name = nullptr;
#define TALLOWICK_WINDOW_FIELD(name) TALLOWICK_FIELD(Window, name)
#define TALLOWICK_BUTTON_FIELD(name) TALLOWICK_FIELD(Button, name)
#define TALLOWICK_TEXTVIEW_FIELD(name) TALLOWICK_FIELD(TextView, name)
#define TALLOWICK_LABEL_FIELD(name) TALLOWICK_FIELD(Label, name)
#define TALLOWICK_PROGRESSBAR_FIELD(name) TALLOWICK_FIELD(ProgressBar, name)
#define TALLOWICK_TABLE_FIELD(name) TALLOWICK_FIELD(PackageTable, name)
    TALLOWICK_WINDOWS(TALLOWICK_WINDOW_FIELD)
    TALLOWICK_BUTTONS(TALLOWICK_BUTTON_FIELD)
    TALLOWICK_TEXTVIEWS(TALLOWICK_TEXTVIEW_FIELD)
    TALLOWICK_LABELS(TALLOWICK_LABEL_FIELD)
    TALLOWICK_PROGRESSBARS(TALLOWICK_PROGRESSBAR_FIELD)
    TALLOWICK_TABLES(TALLOWICK_TABLE_FIELD)
#undef TALLOWICK_WINDOW_FIELD
#undef TALLOWICK_BUTTON_FIELD
#undef TALLOWICK_TEXTVIEW_FIELD
#undef TALLOWICK_LABEL_FIELD
#undef TALLOWICK_PROGRESSBAR_FIELD
#undef TALLOWICK_TABLE_FIELD
#undef TALLOWICK_FIELD
    Application* application = nullptr;
};

// Where each control sits, and what it is: the lists above with their windows. Windows and
// sheets sit in no window.
enum class ControlKind { Window, Sheet, Button, TextView, Label, ProgressBar, Table };

// The widget class each kind of control is made of in the interface description.
constexpr const char* interfaceWidgetClass(ControlKind kind) {
    switch (kind) {
    case ControlKind::Window:
    case ControlKind::Sheet:
        return "QDialog";
    case ControlKind::Button:
        return "QPushButton";
    case ControlKind::TextView:
        return "QPlainTextEdit";
    case ControlKind::Label:
        return "QLabel";
    case ControlKind::ProgressBar:
        return "QProgressBar";
    case ControlKind::Table:
        return "QTableView";
    }
    return "QWidget";
}

struct ControlPlace {
    std::string_view name;
    ControlKind kind;
    std::string_view window;
};

inline constexpr ControlPlace kControlPlaces[] = {
    {"m_WaitWnd", ControlKind::Window, ""},
    {"m_WaitInfoView", ControlKind::TextView, "m_WaitWnd"},
    {"m_WaitOKBtn", ControlKind::Button, "m_WaitWnd"},
    {"m_UpdateInfoWnd", ControlKind::Window, ""},
    {"m_PackageInfoView", ControlKind::TextView, "m_UpdateInfoWnd"},
    {"m_InfoCancelBtn", ControlKind::Button, "m_UpdateInfoWnd"},
    {"m_InfoNextBtn", ControlKind::Button, "m_UpdateInfoWnd"},
    {"m_ModuleSelWnd", ControlKind::Window, ""},
    {"m_PackageListView", ControlKind::Table, "m_ModuleSelWnd"},
    {"m_InfoView", ControlKind::TextView, "m_ModuleSelWnd"},
    {"m_UpdateBtn", ControlKind::Button, "m_ModuleSelWnd"},
    {"m_SelBackBtn", ControlKind::Button, "m_ModuleSelWnd"},
    {"m_SelCancelBtn", ControlKind::Button, "m_ModuleSelWnd"},
    {"m_UpdateWnd", ControlKind::Window, ""},
    {"m_DownLoadText", ControlKind::Label, "m_UpdateWnd"},
    {"m_UpdateFWText", ControlKind::Label, "m_UpdateWnd"},
    {"m_UpdateUIText", ControlKind::Label, "m_UpdateWnd"},
    {"m_UpdateEndText", ControlKind::Label, "m_UpdateWnd"},
    {"m_ProcessInfoView", ControlKind::TextView, "m_UpdateWnd"},
    {"m_ProcessBar", ControlKind::ProgressBar, "m_UpdateWnd"},
    {"m_ElapseTime", ControlKind::Label, "m_UpdateWnd"},
    {"m_OKCancelBtn", ControlKind::Button, "m_UpdateWnd"},
    {"m_FirmwareCancelWnd", ControlKind::Sheet, ""},
    {"m_ModemText", ControlKind::Label, "m_FirmwareCancelWnd"},
    {"m_FirmwareCancelBtn", ControlKind::Button, "m_FirmwareCancelWnd"},
    {"m_CloseUIWnd", ControlKind::Sheet, ""},
    {"m_CloseUIText", ControlKind::Label, "m_CloseUIWnd"},
    {"m_CloseUIOK", ControlKind::Button, "m_CloseUIWnd"},
    {"m_CloseUICancel", ControlKind::Button, "m_CloseUIWnd"},
    {"m_MakeSureModemWnd", ControlKind::Sheet, ""},
    {"m_MakeSureText", ControlKind::Label, "m_MakeSureModemWnd"},
    {"m_MakeSureOKBtn", ControlKind::Button, "m_MakeSureModemWnd"},
    {"m_MakeSureCancelBtn", ControlKind::Button, "m_MakeSureModemWnd"},
    {"m_ReInsertModemWnd", ControlKind::Sheet, ""},
    {"m_ReInsertModemText", ControlKind::Label, "m_ReInsertModemWnd"},
    {"m_ReInsertModemOK", ControlKind::Button, "m_ReInsertModemWnd"},
};

// The place of a control by its field name, or none.
constexpr const ControlPlace* findControlPlace(std::string_view name) {
    for (const ControlPlace& place : kControlPlaces)
        if (place.name == name)
            return &place;
    return nullptr;
}

// The column identifiers of the package table, in their order.
inline constexpr std::string_view kPackageTableColumns[] = {"checkstate", "Version", "Size",
                                                            "PriorityFlag"};

} // namespace tallowick::platform
