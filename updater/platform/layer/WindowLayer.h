#pragma once
// The layer between the logic and whatever draws the windows. It keeps every control's state,
// asserts the UI thread, writes the trace line on a change and then hands the change to the
// backend. Every user action (a click, a table click, a selection) comes in through one route
// that decides whether a person could reach the control, writes its trace line and calls the
// action, so that a real click and a scripted one look the same.

#include "platform/BackendOnly.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/WindowSet.h"
#include "platform/layer/Trace.h"
#include "platform/layer/WindowBackend.h"

namespace tallowick::platform {

class LayerWindow;
class LayerButton;
class LayerTable;

class WindowLayer {
public:
    // `onTerminate` runs when the application is terminated (the program ends its main loop).
    WindowLayer(MainLoop& loop, Trace& trace, std::function<void()> onTerminate = {});
    virtual ~WindowLayer();
    WindowLayer(const WindowLayer&) = delete;
    WindowLayer& operator=(const WindowLayer&) = delete;

    // What draws the controls from now on; none draws nothing. The backend outlives its use.
    void setBackend(WindowBackend* backend) { m_backend = backend; }
    WindowBackend* backend() const { return m_backend; }

    const WindowSet& windowSet() const { return m_set; }
    MainLoop& loop() const { return m_loop; }
    Trace& trace() const { return m_trace; }

    Control* control(std::string_view name) const;
    Window* window(std::string_view name) const;
    Button* button(std::string_view name) const;
    PackageTable* table(std::string_view name) const;
    // The window a control sits in (none for windows and sheets).
    Window* windowOf(std::string_view controlName) const;
    // The sheet begun on a window and not yet ended, or none.
    Window* sheetOn(std::string_view windowName) const;

    // What a person can reach: the control's window is visible, no sheet is attached to that
    // window, and the control is enabled.
    bool reachable(std::string_view name) const;

    // ---- the one route of user actions (UI thread) ---------------------------------------
    // Each answers false, and nothing happens, when the control cannot be reached.
    bool click(std::string_view buttonName);
    // A click in a table cell; a row or column outside the table is a click on no row (-1) or
    // no column (-1); an empty column identifier is a click beside the columns.
    bool clickTable(std::string_view tableName, int row, std::string_view columnIdentifier);
    bool selectTableRow(std::string_view tableName, int row);
    bool editTableCell(std::string_view tableName, int row, std::string_view columnIdentifier,
                       std::string_view value);
    // The close box of a window (sheets have none), reachable while the window is visible and
    // no sheet is attached to it. It clicks the window's dismissing button when that can be
    // reached; otherwise (the button is disabled) the application's delegate is asked whether
    // the program may end, and the application is terminated when it agrees, so that a person
    // can always leave. Like the other routes it answers false, and nothing happens, when the
    // close box cannot be reached.
    bool closeBox(std::string_view windowName);

    // The button that Esc or the close box stands for in a window or sheet: the one that
    // dismisses it; none for a sheet whose only button goes on.
    static std::string_view dismissButton(std::string_view windowName);

    // A table's cells as the backend draws them.
    int tableRows(std::string_view tableName) const;
    plist::Value tableCell(std::string_view tableName, int row, std::string_view column) const;
    // The tick column's cell title, as the delegate gives it.
    std::string tableCellTitle(std::string_view tableName, int row, std::string_view column) const;

    bool terminated() const { return m_terminated; }

private:
    class LayerApplication;
    friend class LayerWindow;
    friend class LayerApplication;
    template <typename T> T* find(std::string_view name) const;

    MainLoop& m_loop;
    Trace& m_trace;
    WindowBackend* m_backend = nullptr;
    std::map<std::string, std::unique_ptr<Control>, std::less<>> m_controls;
    std::map<std::string, std::string, std::less<>> m_sheets; // window -> sheet begun on it
    std::unique_ptr<LayerApplication> m_application;
    std::function<void()> m_onTerminate;
    WindowSet m_set;
    bool m_terminated = false;
};

} // namespace tallowick::platform
