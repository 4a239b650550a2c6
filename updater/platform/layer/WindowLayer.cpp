/*
 * Keeps the state of every named control in plain objects, writes one trace line per visible
 * change, and forwards the change to an optional backend. Every mutator checks it is on the UI
 * thread, and most setters return early on an unchanged value, so neither trace nor backend sees
 * repeats. The constructor builds one control per entry of the control list, keyed by field name.
 * click(), closeBox() and the table methods act as a user would and do nothing for a control that
 * cannot be reached. m_sheets records the sheet on each parent window, which blocks that parent's
 * controls until the sheet ends.
 */
#include "platform/layer/WindowLayer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "platform/ApplicationDelegate.h"

namespace tallowick::platform {

namespace {

// Every control is touched on the UI thread only; anything else is a fault in the caller,
// shown loudly rather than left to corrupt state.
void requireUIThread(const MainLoop& loop, std::string_view name) {
    // Aborts rather than returning, so a wrong-thread call stops the process at the point of use.
    if (!loop.isUIThread()) {
        std::fprintf(stderr, "window set: %.*s used off the UI thread\n",
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
}

std::string formatNumber(double v) {
    char buf[32];
    // Whole numbers below 1e15 print without decimals and everything else with two, so 3.0 gives
    // "3" and 0.456 gives "0.46".
    if (std::floor(v) == v && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Prefixes each trace line with the control's field name: emit("front") on m_WaitWnd writes
// "m_WaitWnd front".
class Base {
public:
    Base(std::string name, WindowLayer& layer) : m_name(std::move(name)), m_layer(layer) {}

protected:
    void touch() const { requireUIThread(m_layer.loop(), m_name); }
    void emit(const std::string& rest) const { m_layer.trace().write(m_name + " " + rest); }
    // Null when nothing draws the set, so every caller checks it first.
    WindowBackend* backend() const { return m_layer.backend(); }

    std::string m_name;
    WindowLayer& m_layer;
};

// A control of the layer: its name and what assistive technology is told of it.
template <typename Interface> class LayerControl : public Interface, protected Base {
public:
    using Base::Base;
    const std::string& name() const override { return m_name; }
    // Accessible text writes no trace line; the backend always receives the name and the
    // description together.
    void setAccessibleName(std::string_view text) override {
        touch();
        if (m_accessibleName == text)
            return;
        m_accessibleName = text;
        accessibleChanged();
    }
    std::string accessibleName() const override { return m_accessibleName; }
    void setAccessibleDescription(std::string_view text) override {
        touch();
        if (m_accessibleDescription == text)
            return;
        m_accessibleDescription = text;
        accessibleChanged();
    }
    std::string accessibleDescription() const override { return m_accessibleDescription; }

private:
    void accessibleChanged() const {
        if (auto* b = backend())
            b->setAccessibleText(m_name, m_accessibleName, m_accessibleDescription);
    }
    std::string m_accessibleName;
    std::string m_accessibleDescription;
};

} // namespace

class LayerWindow : public LayerControl<Window> {
public:
    using LayerControl::LayerControl;
    // Emits "front" even when the window is already visible, whereas orderOut() does nothing for a
    // hidden window.
    void orderFrontRegardless() override {
        touch();
        m_visible = true;
        emit("front");
        if (auto* b = backend())
            b->showWindow(m_name);
    }
    void orderOut() override {
        touch();
        if (!m_visible)
            return;
        m_visible = false;
        emit("hidden");
        if (auto* b = backend())
            b->hideWindow(m_name);
    }
    void makeKeyWindow() override {
        touch();
        emit("key");
        if (auto* b = backend())
            b->makeKeyWindow(m_name);
    }
    bool isVisible() const override { return m_visible; }
    void setTitle(std::string_view title) override {
        touch();
        if (m_title == title)
            return;
        m_title = title;
        emit("title=" + Trace::quote(m_title));
        if (auto* b = backend())
            b->setWindowTitle(m_name, m_title);
    }
    std::string title() const override { return m_title; }

    // Only WindowLayer's application calls this; it also records the sheet against its parent.
    void showAsSheet(const Window& on) {
        touch();
        m_visible = true;
        emit("sheet begin on=" + on.name());
        if (auto* b = backend())
            b->beginSheet(m_name, on.name());
    }
    void endSheet() {
        touch();
        emit("sheet end");
        if (auto* b = backend())
            b->endSheet(m_name);
    }

private:
    bool m_visible = false;
    std::string m_title;
};

class LayerButton : public LayerControl<Button> {
public:
    using LayerControl::LayerControl;
    void setTitle(std::string_view title) override {
        touch();
        if (m_title == title)
            return;
        m_title = title;
        changed();
    }
    std::string title() const override { return m_title; }
    void setEnabled(bool enabled) override {
        touch();
        if (m_enabled == enabled)
            return;
        m_enabled = enabled;
        changed();
    }
    bool isEnabled() const override { return m_enabled; }
    void setAction(Action action) override { m_action = std::move(action); }
    // Traces "clicked" before the action runs, so that line comes ahead of the lines the action
    // causes. Enablement and reachability are checked by WindowLayer::click(), not here.
    void press() {
        touch();
        emit("clicked");
        if (m_action)
            m_action();
    }

private:
    void changed() const {
        // The title and the enabled state are always traced together, whichever of them changed.
        emit("title=" + Trace::quote(m_title) + " enabled=" + (m_enabled ? "1" : "0"));
        if (auto* b = backend())
            b->setButton(m_name, m_title, m_enabled);
    }
    std::string m_title;
    bool m_enabled = true;
    Action m_action;
};

class LayerTextView : public LayerControl<TextView> {
public:
    using LayerControl::LayerControl;
    void setString(std::string_view text) override {
        touch();
        if (m_text == text)
            return;
        m_text = text;
        emit("text=" + Trace::quote(m_text));
        if (auto* b = backend())
            b->setText(m_name, m_text);
    }
    std::string string() const override { return m_text; }

private:
    std::string m_text;
};

class LayerLabel : public LayerControl<Label> {
public:
    using LayerControl::LayerControl;
    void setStringValue(std::string_view text) override {
        touch();
        if (m_text == text)
            return;
        m_text = text;
        changed();
    }
    std::string stringValue() const override { return m_text; }
    void setTextColor(NamedColor color) override {
        touch();
        if (m_color == color)
            return;
        m_color = color;
        changed();
    }
    NamedColor textColor() const override { return m_color; }

private:
    void changed() const {
        emit("text=" + Trace::quote(m_text) + " color=" + colorName(m_color));
        if (auto* b = backend())
            b->setLabel(m_name, m_text, m_color);
    }
    std::string m_text;
    NamedColor m_color = NamedColor::Black;
};

class LayerProgressBar : public LayerControl<ProgressBar> {
public:
    using LayerControl::LayerControl;
    void setDoubleValue(double value) override {
        touch();
        if (m_value == value)
            return;
        m_value = value;
        emit("value=" + formatNumber(m_value));
        if (auto* b = backend())
            b->setProgress(m_name, m_value, false);
    }
    double doubleValue() const override { return m_value; }
    void displayIfNeeded() override {
        touch();
        // Always emits and redraws, even when the value has not changed.
        emit("redraw value=" + formatNumber(m_value));
        if (auto* b = backend())
            b->setProgress(m_name, m_value, true);
    }

private:
    double m_value = 0;
};

class LayerTable : public LayerControl<PackageTable> {
public:
    using LayerControl::LayerControl;
    void setDataSource(TableDataSource* source) override { m_source = source; }
    void setAction(Action action) override { m_action = std::move(action); }

    // The row count is asked once per reload; cells are read when they are drawn.
    void reloadData() override {
        touch();
        // The row count is cached until the next reload and bounds clicks, selections and cell
        // reads. Without a data source the table has 0 rows.
        m_rows = m_source ? m_source->numberOfRowsInTableView(*this) : 0;
        emit("reload rows=" + std::to_string(m_rows));
        for (int row = 0; row < m_rows; ++row)
            emit(describeRow(row));
        if (auto* b = backend())
            b->reloadTable(m_name, m_rows);
    }
    void deselectAll() override {
        touch();
        if (m_selected == -1)
            return;
        m_selected = -1;
        selectionChanged();
    }
    int selectedRow() const override { return m_selected; }
    int clickedRow() const override { return m_clickedRow; }
    int clickedColumn() const override { return m_clickedColumn; }
    int columnWithIdentifier(std::string_view identifier) const override {
        return packageTableColumn(identifier);
    }
    std::string columnIdentifier(int column) const override {
        // An out-of-range column gives an empty identifier.
        if (column < 0 || static_cast<std::size_t>(column) >= std::size(kPackageTableColumns))
            return {};
        return std::string(kPackageTableColumns[static_cast<std::size_t>(column)]);
    }
    void setColumnHeader(std::string_view identifier, std::string_view title) override {
        touch();
        // operator[] creates an empty header on first use, so setting a header to an empty title
        // the first time emits nothing.
        auto& current = m_headers[std::string(identifier)];
        if (current == title)
            return;
        current = title;
        emit("header " + std::string(identifier) + "=" + Trace::quote(current));
        if (auto* b = backend())
            b->setTableHeader(m_name, identifier, current);
    }

    // A click as a user makes it: the row and column hit (or -1), the row selected, then the
    // table's action; the clicked row is drawn again with the data source's current values.
    void click(int row, std::string_view columnIdentifier) {
        touch();
        // A row outside the cached count is recorded as -1 and selects nothing, but the action
        // still runs.
        m_clickedRow = (row >= 0 && row < m_rows) ? row : -1;
        m_clickedColumn = columnWithIdentifier(columnIdentifier);
        emit("click row=" + std::to_string(m_clickedRow) +
             " column=" + std::to_string(m_clickedColumn));
        if (m_clickedRow >= 0)
            select(m_clickedRow);
        if (m_action)
            m_action();
        // Drawn again after the action, so the row shows any values the action changed.
        if (m_clickedRow >= 0 && m_clickedRow < m_rows)
            emit(describeRow(m_clickedRow));
    }
    // A user's edit of a cell: allowed when the delegate agrees; the data source has no
    // operation that stores a value, so the cell shows the stored value again afterwards.
    bool edit(int row, std::string_view columnIdentifier, std::string_view value) {
        touch();
        // Fails for a row outside the cached count, a column that is not found, a missing data
        // source, or a data source that refuses the edit.
        if (row < 0 || row >= m_rows || columnWithIdentifier(columnIdentifier) < 0 || !m_source ||
            !m_source->tableViewShouldEditTableColumnRow(*this, std::string(columnIdentifier), row))
            return false;
        emit("edit row=" + std::to_string(row) + " column=" + std::string(columnIdentifier) +
             " value=" + Trace::quote(value));
        emit(describeRow(row));
        if (auto* b = backend())
            b->reloadTable(m_name, m_rows);
        return true;
    }
    void select(int row) {
        touch();
        // An out-of-range row means deselect. An unchanged selection does nothing, so the data
        // source is not told.
        const int newRow = (row >= 0 && row < m_rows) ? row : -1;
        if (newRow == m_selected)
            return;
        m_selected = newRow;
        selectionChanged();
    }

    int rows() const { return m_rows; }
    plist::Value cell(int row, std::string_view column) {
        if (!m_source || row < 0 || row >= m_rows)
            return {};
        return m_source->tableViewObjectValueForTableColumnRow(*this, std::string(column), row);
    }
    std::string cellTitle(int row, std::string_view column) {
        std::string title;
        if (m_source && row >= 0 && row < m_rows)
            m_source->tableViewWillDisplayCellForTableColumnRow(*this, title, std::string(column),
                                                                row);
        return title;
    }

private:
    // Order: trace line, backend, then the data source's selection callback, which sees the new
    // selectedRow().
    void selectionChanged() {
        emit("selected row=" + std::to_string(m_selected));
        if (auto* b = backend())
            b->setTableSelection(m_name, m_selected);
        if (m_source)
            m_source->tableViewSelectionDidChange(*this);
    }
    std::string describeRow(int row) {
        std::string line = "row=" + std::to_string(row);
        // Columns follow kPackageTableColumns. The checkstate column is traced as a 0/1 flag plus
        // the title the data source gives its cell; every other column is traced as its quoted
        // string value.
        for (const std::string_view column : kPackageTableColumns) {
            const plist::Value value = cell(row, column);
            if (column == "checkstate")
                line += " checkstate=" + std::string(value.boolValue() ? "1" : "0") +
                        " title=" + Trace::quote(cellTitle(row, column));
            else
                line += " " + std::string(column) + "=" + Trace::quote(value.stringValue());
        }
        return line;
    }

    std::map<std::string, std::string> m_headers;
    TableDataSource* m_source = nullptr;
    Action m_action;
    int m_rows = 0;
    int m_selected = -1;
    int m_clickedRow = -1;
    int m_clickedColumn = -1;
};

// The layer's own control for each interface the logic drives; declared only, for their types.
LayerWindow* layerControlFor(Window*);
LayerButton* layerControlFor(Button*);
LayerTextView* layerControlFor(TextView*);
LayerLabel* layerControlFor(Label*);
LayerProgressBar* layerControlFor(ProgressBar*);
LayerTable* layerControlFor(PackageTable*);
// Picks the layer class for a kind by overload resolution on a null pointer inside decltype, which
// calls no function. A kind whose ControlClass is Button yields LayerButton.
template <ControlKind K>
using LayerClass =
    std::remove_pointer_t<decltype(layerControlFor(static_cast<ControlClass<K>*>(nullptr)))>;

class WindowLayer::LayerApplication : public Application {
public:
    explicit LayerApplication(WindowLayer& owner) : m_owner(owner) {}
    void setDelegate(ApplicationDelegate* delegate) override { m_delegate = delegate; }
    ApplicationDelegate* delegate() const override { return m_delegate; }
    // Replaces any earlier sheet on the same parent. The cast requires every window passed here to
    // be one of this layer's controls.
    void beginSheet(Window& sheet, Window& modalFor) override {
        m_owner.m_sheets[modalFor.name()] = sheet.name();
        static_cast<LayerWindow&>(sheet).showAsSheet(modalFor);
    }
    void endSheet(Window& sheet) override {
        // Removes every parent entry that names this sheet.
        std::erase_if(m_owner.m_sheets, [&](const auto& s) { return s.second == sheet.name(); });
        static_cast<LayerWindow&>(sheet).endSheet();
    }
    // Order: trace line, terminated flag, backend, then the owner's callback.
    void terminate() override {
        requireUIThread(m_owner.m_loop, "application");
        m_owner.m_trace.write("application terminate");
        m_owner.m_terminated = true;
        if (auto* b = m_owner.m_backend)
            b->terminate();
        if (m_owner.m_onTerminate)
            m_owner.m_onTerminate();
    }

private:
    WindowLayer& m_owner;
    ApplicationDelegate* m_delegate = nullptr;
};

WindowLayer::WindowLayer(MainLoop& loop, Trace& trace, std::function<void()> onTerminate)
    : m_loop(loop), m_trace(trace), m_application(std::make_unique<LayerApplication>(*this)),
      m_onTerminate(std::move(onTerminate)) {
    // Keeps ownership in m_controls under the field name and returns the raw pointer for m_set.
    auto make = [&]<typename T>(const char* name) {
        auto control = std::make_unique<T>(name, *this);
        T* raw = control.get();
        m_controls.emplace(name, std::move(control));
        return raw;
    };
#define MAKE_CONTROL(name, kind, window, dismissedBy)                                              \
    m_set.name = make.operator()<LayerClass<ControlKind::kind>>(#name);
    // Expands once per entry in the control list, giving each field of m_set a new layer control
    // of its kind, named after the field.
    TALLOWICK_CONTROLS(MAKE_CONTROL)
#undef MAKE_CONTROL
    m_set.application = m_application.get();
}

WindowLayer::~WindowLayer() = default;

template <typename T> T* WindowLayer::find(std::string_view name) const {
    auto it = m_controls.find(name);
    // The dynamic_cast yields null when the name exists but names a control of another type.
    return it == m_controls.end() ? nullptr : dynamic_cast<T*>(it->second.get());
}

Control* WindowLayer::control(std::string_view name) const {
    return find<Control>(name);
}

Window* WindowLayer::window(std::string_view name) const {
    return find<Window>(name);
}

Button* WindowLayer::button(std::string_view name) const {
    return find<Button>(name);
}

PackageTable* WindowLayer::table(std::string_view name) const {
    return find<PackageTable>(name);
}

Window* WindowLayer::windowOf(std::string_view controlName) const {
    const ControlPlace* place = findControlPlace(controlName);
    // A control whose place names no window has none, which also makes it unreachable.
    return place && !place->window.empty() ? window(place->window) : nullptr;
}

Window* WindowLayer::sheetOn(std::string_view windowName) const {
    auto it = m_sheets.find(windowName);
    return it == m_sheets.end() ? nullptr : window(it->second);
}

bool WindowLayer::reachable(std::string_view name) const {
    const Window* w = windowOf(name);
    // Reachable means the control's window is visible with no sheet over it; a button must also be
    // enabled.
    if (!w || !w->isVisible() || sheetOn(w->name()))
        return false;
    const auto* b = find<Button>(name);
    return !b || b->isEnabled();
}

bool WindowLayer::click(std::string_view buttonName) {
    requireUIThread(m_loop, buttonName);
    // Only the name of a button finds anything here; any other name returns false without acting.
    auto* b = find<LayerButton>(buttonName);
    if (!b || !reachable(buttonName))
        return false;
    b->press();
    return true;
}

bool WindowLayer::clickTable(std::string_view tableName, int row,
                             std::string_view columnIdentifier) {
    requireUIThread(m_loop, tableName);
    auto* t = find<LayerTable>(tableName);
    if (!t || !reachable(tableName))
        return false;
    t->click(row, columnIdentifier);
    return true;
}

bool WindowLayer::selectTableRow(std::string_view tableName, int row) {
    requireUIThread(m_loop, tableName);
    auto* t = find<LayerTable>(tableName);
    if (!t || !reachable(tableName))
        return false;
    t->select(row);
    return true;
}

bool WindowLayer::editTableCell(std::string_view tableName, int row,
                                std::string_view columnIdentifier, std::string_view value) {
    requireUIThread(m_loop, tableName);
    auto* t = find<LayerTable>(tableName);
    return t && reachable(tableName) && t->edit(row, columnIdentifier, value);
}

bool WindowLayer::closeBox(std::string_view windowName) {
    requireUIThread(m_loop, windowName);
    const ControlPlace* place = findControlPlace(windowName);
    const Window* w = window(windowName);
    // Needs a visible window with no sheet over it; anything else does nothing and returns false.
    if (!place || place->kind != ControlKind::Window || !w || !w->isVisible() ||
        sheetOn(windowName))
        return false;
    m_trace.write(std::string(windowName) + " close box");
    // A window with a reachable dismiss button is closed by clicking that button. If the button
    // exists but is disabled, the application path below is taken instead.
    if (const std::string_view button = dismissButton(windowName);
        !button.empty() && reachable(button))
        return click(button);
    ApplicationDelegate* delegate = m_application->delegate();
    // Without a delegate the application terminates at once. Either way true is returned, even
    // when the delegate refuses.
    if (!delegate || delegate->applicationShouldTerminate())
        m_application->terminate();
    return true;
}

std::string_view WindowLayer::dismissButton(std::string_view windowName) {
    const ControlPlace* place = findControlPlace(windowName);
    // An empty view for an unknown window or a window without a dismiss button.
    return place ? place->dismissedBy : std::string_view();
}

int WindowLayer::tableRows(std::string_view tableName) const {
    auto* t = find<LayerTable>(tableName);
    // These readers skip the UI-thread check. An unknown table gives 0 rows, an empty value or an
    // empty title.
    return t ? t->rows() : 0;
}

plist::Value WindowLayer::tableCell(std::string_view tableName, int row,
                                    std::string_view column) const {
    auto* t = find<LayerTable>(tableName);
    return t ? t->cell(row, column) : plist::Value();
}

std::string WindowLayer::tableCellTitle(std::string_view tableName, int row,
                                        std::string_view column) const {
    auto* t = find<LayerTable>(tableName);
    return t ? t->cellTitle(row, column) : std::string();
}

} // namespace tallowick::platform
