#pragma once
// The Qt window set: the windows and sheets of the interface description (Tallowick.ui, loaded
// with QUiLoader), drawn from the shared layer's state. A person's clicks, table clicks and
// selections go back through the layer's route of user actions.

#include "platform/BackendOnly.h"

#include <memory>
#include <string>

#include "platform/layer/WindowBackend.h"
#include "platform/layer/WindowLayer.h"

namespace tallowick::platform {

class QtWindowSet : public WindowBackend {
public:
    // Loads the interface description and becomes the layer's backend. The Qt application
    // object must exist. `ok()` says whether every control was found with its kind.
    QtWindowSet(WindowLayer& layer, const std::string& interfacePath);
    ~QtWindowSet() override;
    QtWindowSet(const QtWindowSet&) = delete;
    QtWindowSet& operator=(const QtWindowSet&) = delete;

    bool ok() const;
    const std::string& error() const;

    // The widget of a control (a QWidget*), for tests and screenshots; none when unknown.
    void* widget(std::string_view name) const;

    void showWindow(std::string_view window) override;
    void hideWindow(std::string_view window) override;
    void makeKeyWindow(std::string_view window) override;
    void setWindowTitle(std::string_view window, const std::string& title) override;
    void beginSheet(std::string_view sheet, std::string_view modalFor) override;
    void endSheet(std::string_view sheet) override;
    void setButton(std::string_view button, const std::string& title, bool enabled) override;
    void setText(std::string_view textView, const std::string& text) override;
    void setLabel(std::string_view label, const std::string& text, NamedColor color) override;
    void setProgress(std::string_view bar, double value, bool redraw) override;
    void reloadTable(std::string_view table, int rows) override;
    void setTableHeader(std::string_view table, std::string_view column,
                        const std::string& title) override;
    void setTableSelection(std::string_view table, int row) override;
    void setAccessibleText(std::string_view control, const std::string& name,
                           const std::string& description) override;
    void terminate() override;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tallowick::platform
