#pragma once
// What draws the window set. The shared layer keeps every control's state and writes the trace;
// then it hands each change to its backend, on the UI thread, naming the control by its field
// name. The headless window set has no backend: nothing is drawn.

#include "platform/BackendOnly.h"

#include <string>
#include <string_view>

#include "platform/Controls.h"

namespace tallowick::platform {

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    virtual void showWindow(std::string_view window) = 0;
    virtual void hideWindow(std::string_view window) = 0;
    virtual void makeKeyWindow(std::string_view window) = 0;
    virtual void setWindowTitle(std::string_view window, const std::string& title) = 0;
    virtual void beginSheet(std::string_view sheet, std::string_view modalFor) = 0;
    virtual void endSheet(std::string_view sheet) = 0;

    virtual void setButton(std::string_view button, const std::string& title, bool enabled) = 0;
    virtual void setText(std::string_view textView, const std::string& text) = 0;
    virtual void setLabel(std::string_view label, const std::string& text, NamedColor color) = 0;
    // `redraw`: the bar is to be repainted at once.
    virtual void setProgress(std::string_view bar, double value, bool redraw) = 0;

    // The table asked its data source for the number of rows; cells are read through the
    // layer's table when they are drawn.
    virtual void reloadTable(std::string_view table, int rows) = 0;
    virtual void setTableHeader(std::string_view table, std::string_view column,
                                const std::string& title) = 0;
    virtual void setTableSelection(std::string_view table, int row) = 0;

    // The accessible name and description of a control; an empty name leaves the one the
    // control's shown text gives.
    virtual void setAccessibleText(std::string_view control, const std::string& name,
                                   const std::string& description) = 0;

    virtual void terminate() = 0;
};

} // namespace tallowick::platform
