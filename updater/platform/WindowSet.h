#pragma once
// The loaded interface description: every window, sheet and control of the wizard, named by
// the controller field that refers to it, and the application object.

#include <cstddef>
#include <iterator>
#include <span>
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

// What a control is. Windows and sheets are both windows; a sheet is begun on another window.
enum class ControlKind { Window, Sheet, Button, TextView, Label, ProgressBar, Table };

// The interface the logic drives each kind of control through.
template <ControlKind> struct ControlClassOf;
template <> struct ControlClassOf<ControlKind::Window> { using type = Window; };
template <> struct ControlClassOf<ControlKind::Sheet> { using type = Window; };
template <> struct ControlClassOf<ControlKind::Button> { using type = Button; };
template <> struct ControlClassOf<ControlKind::TextView> { using type = TextView; };
template <> struct ControlClassOf<ControlKind::Label> { using type = Label; };
template <> struct ControlClassOf<ControlKind::ProgressBar> { using type = ProgressBar; };
template <> struct ControlClassOf<ControlKind::Table> { using type = PackageTable; };
template <ControlKind K> using ControlClass = typename ControlClassOf<K>::type;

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

// Every window, sheet and control of the wizard, listed once:
//   X(field name, kind, the window it sits in, the button that dismisses it)
// Windows and sheets sit in no window; their dismissing button is the one that Esc and the
// close box stand for (none: a sheet whose only button goes on). Other controls dismiss
// nothing. The window set's fields, the places below, the layer's controls and the
// controller's outlets are all expanded from it.
#define TALLOWICK_CONTROLS(X)                                                                      \
    X(m_WaitWnd, Window, , m_WaitOKBtn)                                                            \
    X(m_WaitInfoView, TextView, m_WaitWnd, )                                                       \
    X(m_WaitOKBtn, Button, m_WaitWnd, )                                                            \
    X(m_UpdateInfoWnd, Window, , m_InfoCancelBtn)                                                  \
    X(m_PackageInfoView, TextView, m_UpdateInfoWnd, )                                              \
    X(m_InfoCancelBtn, Button, m_UpdateInfoWnd, )                                                  \
    X(m_InfoNextBtn, Button, m_UpdateInfoWnd, )                                                    \
    X(m_ModuleSelWnd, Window, , m_SelCancelBtn)                                                    \
    X(m_PackageListView, Table, m_ModuleSelWnd, )                                                  \
    X(m_InfoView, TextView, m_ModuleSelWnd, )                                                      \
    X(m_UpdateBtn, Button, m_ModuleSelWnd, )                                                       \
    X(m_SelBackBtn, Button, m_ModuleSelWnd, )                                                      \
    X(m_SelCancelBtn, Button, m_ModuleSelWnd, )                                                    \
    X(m_UpdateWnd, Window, , m_OKCancelBtn)                                                        \
    X(m_DownLoadText, Label, m_UpdateWnd, )                                                        \
    X(m_UpdateFWText, Label, m_UpdateWnd, )                                                        \
    X(m_UpdateUIText, Label, m_UpdateWnd, )                                                        \
    X(m_UpdateEndText, Label, m_UpdateWnd, )                                                       \
    X(m_ProcessInfoView, TextView, m_UpdateWnd, )                                                  \
    X(m_ProcessBar, ProgressBar, m_UpdateWnd, )                                                    \
    X(m_ElapseTime, Label, m_UpdateWnd, )                                                          \
    X(m_OKCancelBtn, Button, m_UpdateWnd, )                                                        \
    X(m_FirmwareCancelWnd, Sheet, , m_FirmwareCancelBtn)                                           \
    X(m_ModemText, Label, m_FirmwareCancelWnd, )                                                   \
    X(m_FirmwareCancelBtn, Button, m_FirmwareCancelWnd, )                                          \
    X(m_CloseUIWnd, Sheet, , m_CloseUICancel)                                                      \
    X(m_CloseUIText, Label, m_CloseUIWnd, )                                                        \
    X(m_CloseUIOK, Button, m_CloseUIWnd, )                                                         \
    X(m_CloseUICancel, Button, m_CloseUIWnd, )                                                     \
    X(m_MakeSureModemWnd, Sheet, , m_MakeSureCancelBtn)                                            \
    X(m_MakeSureText, Label, m_MakeSureModemWnd, )                                                 \
    X(m_MakeSureOKBtn, Button, m_MakeSureModemWnd, )                                               \
    X(m_MakeSureCancelBtn, Button, m_MakeSureModemWnd, )                                           \
    X(m_ReInsertModemWnd, Sheet, , )                                                               \
    X(m_ReInsertModemText, Label, m_ReInsertModemWnd, )                                            \
    X(m_ReInsertModemOK, Button, m_ReInsertModemWnd, )

// A control's field, as the window set and the controller's outlets declare it.
#define TALLOWICK_CONTROL_FIELD(name, kind, window, dismissedBy)                                   \
    ::tallowick::platform::ControlClass<::tallowick::platform::ControlKind::kind>* name = nullptr;

// Where each control sits, what it is and what dismisses it, in the order of the list.
struct ControlPlace {
    std::string_view name;
    ControlKind kind;
    std::string_view window;      // empty for windows and sheets
    std::string_view dismissedBy; // empty for everything but windows and sheets with one
};

inline constexpr ControlPlace kControlPlaces[] = {
#define TALLOWICK_CONTROL_PLACE(name, kind, window, dismissedBy)                                   \
    {#name, ControlKind::kind, #window, #dismissedBy},
    TALLOWICK_CONTROLS(TALLOWICK_CONTROL_PLACE)
#undef TALLOWICK_CONTROL_PLACE
};

// The place of a control by its field name in a list of places, or none.
constexpr const ControlPlace* findControlPlace(std::span<const ControlPlace> places,
                                               std::string_view name) {
    for (const ControlPlace& place : places)
        if (place.name == name)
            return &place;
    return nullptr;
}

constexpr const ControlPlace* findControlPlace(std::string_view name) {
    return findControlPlace(kControlPlaces, name);
}

constexpr bool isWindowKind(ControlKind kind) {
    return kind == ControlKind::Window || kind == ControlKind::Sheet;
}

// What is wrong with a list of places, or nothing: a control outside every window, a window
// inside one, or a dismissing button that is not a button of the window it dismisses (Esc
// would click a button that cannot be seen, or nothing).
constexpr std::string_view controlPlacesFault(std::span<const ControlPlace> places) {
    for (const ControlPlace& place : places) {
        if (isWindowKind(place.kind)) {
            if (!place.window.empty())
                return "a window sits in a window";
            if (place.dismissedBy.empty())
                continue;
            const ControlPlace* button = findControlPlace(places, place.dismissedBy);
            if (!button || button->kind != ControlKind::Button)
                return "a window is dismissed by no button";
            if (button->window != place.name)
                return "a window is dismissed by a button of another window";
        } else {
            const ControlPlace* window = findControlPlace(places, place.window);
            if (!window || !isWindowKind(window->kind))
                return "a control sits in no window";
            if (!place.dismissedBy.empty())
                return "a control that is no window is dismissed";
        }
    }
    return {};
}

static_assert(controlPlacesFault(kControlPlaces).empty(), "the control list is not sound");

struct WindowSet {
    TALLOWICK_CONTROLS(TALLOWICK_CONTROL_FIELD)
    Application* application = nullptr;
};

// The column identifiers of the package table, in their order.
inline constexpr std::string_view kPackageTableColumns[] = {"checkstate", "Version", "Size",
                                                            "PriorityFlag"};

// The index of a column of the package table by its identifier, or -1.
constexpr int packageTableColumn(std::string_view identifier) {
    for (std::size_t i = 0; i < std::size(kPackageTableColumns); ++i)
        if (kPackageTableColumns[i] == identifier)
            return static_cast<int>(i);
    return -1;
}

} // namespace tallowick::platform
