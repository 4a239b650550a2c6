#include "platform/qt/QtWindowSet.h"

#include "platform/qt/QtAccessibleTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QUiLoader>

namespace tallowick::platform {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// NSColor's named colours.
QColor qtColor(NamedColor color) {
    switch (color) {
    case NamedColor::Gray:
        return {128, 128, 128};
    case NamedColor::Magenta:
        return {255, 0, 255};
    case NamedColor::Purple:
        return {128, 0, 128};
    case NamedColor::Black:
        break;
    }
    return {0, 0, 0};
}

// Brings a window to the front; the offscreen platform has no stacking and says so on stderr.
void raise(QWidget* window) {
    static const bool stacking = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (stacking)
        window->raise();
}

// The package table over the controller's data-source protocol: the row count is the one the
// layer asked for at the last reload; cells are read from the data source when drawn. The
// widget never changes a tick itself: a click goes to the table's action (clickcheck:).
class PackageTableModel : public QAbstractTableModel {
public:
    PackageTableModel(WindowLayer& layer, std::string name, QObject* parent)
        : QAbstractTableModel(parent), m_layer(layer), m_name(std::move(name)) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(std::size(kPackageTableColumns));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows)
            return {};
        const std::string_view column = kPackageTableColumns[index.column()];
        if (column == "checkstate") {
            if (role == Qt::CheckStateRole)
                return m_layer.tableCell(m_name, index.row(), column).boolValue() ? Qt::Checked
                                                                                  : Qt::Unchecked;
            if (role == Qt::DisplayRole)
                return qs(m_layer.tableCellTitle(m_name, index.row(), column));
            return {};
        }
        if (role == Qt::DisplayRole)
            return qs(m_layer.tableCell(m_name, index.row(), column).stringValue());
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        auto it = m_headers.find(section);
        return it == m_headers.end() ? QVariant() : QVariant(it->second);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    void reload(int rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    void setHeader(int column, const QString& title) {
        m_headers[column] = title;
        headerDataChanged(Qt::Horizontal, column, column);
    }

private:
    WindowLayer& m_layer;
    std::string m_name;
    int m_rows = 0;
    std::map<int, QString> m_headers;
};

class EventFilter : public QObject {
public:
    explicit EventFilter(QtWindowSet::Impl& impl) : m_impl(impl) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QtWindowSet::Impl& m_impl;
};

} // namespace

class QtWindowSet::Impl {
public:
    explicit Impl(WindowLayer& owner) : layer(owner), filter(*this) {
        if (const char* path = std::getenv("TALLOWICK_GEOMETRY"); path && *path)
            geometry.open(path, std::ios::out | std::ios::app);
    }

    void load(const std::string& interfacePath);
    QWidget* find(std::string_view name) const {
        auto it = widgets.find(name);
        return it == widgets.end() ? nullptr : it->second;
    }
    template <typename T> T* as(std::string_view name) const {
        return qobject_cast<T*>(find(name));
    }
    std::string nameOf(const QObject* object) const {
        auto it = names.find(object);
        return it == names.end() ? std::string() : it->second;
    }

    bool windowEvent(const std::string& window, QEvent* event);
    bool tableEvent(const std::string& table, QObject* watched, QEvent* event);
    void userSelectionChanged(const std::string& table);
    void applySelection(const std::string& table, int row);
    void placeOnScreen(QWidget* window);
    void focusFirstControl(QWidget* window);
    void keepCurrentRow(QTableView* view, int row);
    void writeGeometry(const std::string& window);

    WindowLayer& layer;
    EventFilter filter;
    std::unique_ptr<QWidget> root; // the loaded description; the windows leave it
    std::vector<std::unique_ptr<QWidget>> windows;
    std::map<std::string, QWidget*, std::less<>> widgets;
    std::map<const QObject*, std::string> names; // windows, sheets and the table's viewport
    std::map<std::string, PackageTableModel*, std::less<>> models;
    std::set<std::string, std::less<>> placed;
    std::set<std::string, std::less<>> geometryDue;
    // Windows the logic gives no title of their own (the sheets): their title bar shows their
    // accessible name, so that it says what the window is, in the current language.
    std::set<const QWidget*> titledByName;
    std::ofstream geometry;
    bool applying = false; // the backend is changing a widget; its signals are not the user's
    std::string error;
};

namespace {

bool EventFilter::eventFilter(QObject* watched, QEvent* event) {
    const std::string name = m_impl.nameOf(watched);
    if (name.empty())
        return false;
    if (findControlPlace(name)->kind == ControlKind::Table)
        return m_impl.tableEvent(name, watched, event);
    return m_impl.windowEvent(name, event);
}

} // namespace

void QtWindowSet::Impl::load(const std::string& interfacePath) {
    QFile file(qs(interfacePath));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read the interface description " + interfacePath;
        return;
    }
    // The description uses Qt's own widgets only. The loader would load every Designer widget
    // plugin on the library paths as it is made (the Quick widget's brings Qt Quick, QML and
    // the network module: megabytes and milliseconds at start), so it is made without them.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QUiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    root.reset(loader.load(&file));
    if (!root) {
        error = "cannot load the interface description " + interfacePath + ": " +
                loader.errorString().toStdString();
        return;
    }
    for (const ControlPlace& place : kControlPlaces) {
        auto* widget = root->findChild<QWidget*>(qs(place.name));
        if (!widget || !widget->inherits(interfaceWidgetClass(place.kind))) {
            error = "the interface description has no " +
                    std::string(interfaceWidgetClass(place.kind)) + " " + std::string(place.name);
            return;
        }
        widgets.emplace(std::string(place.name), widget);
    }

    // The windows leave the description's container; the sheets belong to the update window.
    QWidget* updateWindow = find("m_UpdateWnd");
    for (const ControlPlace& place : kControlPlaces) {
        QWidget* w = find(place.name);
        if (place.kind == ControlKind::Window) {
            w->setParent(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                      Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
            windows.emplace_back(w);
        } else if (place.kind == ControlKind::Sheet) {
            w->setParent(updateWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            w->setWindowModality(Qt::WindowModal);
        } else {
            continue;
        }
        w->setProperty("_q_xcb_wm_window_role", qs(place.name));
        w->installEventFilter(&filter);
        names.emplace(w, std::string(place.name));
    }
    // Keep the update window last, so the sheets go with it after the other windows.
    std::stable_partition(windows.begin(), windows.end(),
                          [updateWindow](const auto& w) { return w.get() != updateWindow; });

    for (const ControlPlace& place : kControlPlaces) {
        const std::string name(place.name);
        QWidget* w = find(name);
        switch (place.kind) {
        case ControlKind::Button:
            QObject::connect(qobject_cast<QPushButton*>(w), &QPushButton::clicked,
                             [this, name] { layer.click(name); });
            break;
        case ControlKind::ProgressBar:
            qobject_cast<QProgressBar*>(w)->setRange(0, 10000);
            qobject_cast<QProgressBar*>(w)->setValue(0);
            break;
        case ControlKind::Table: {
            auto* view = qobject_cast<QTableView*>(w);
            auto* model = new PackageTableModel(layer, name, view);
            view->setModel(model);
            models.emplace(name, model);
            view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
            view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
            view->viewport()->installEventFilter(&filter);
            names.emplace(view->viewport(), name);
            // Tab leaves the table for the next control; Space in it ticks the focused row.
            view->setTabKeyNavigation(false);
            view->installEventFilter(&filter);
            names.emplace(view, name);
            accessible_table::attach(view, packageTableColumn("checkstate"),
                                     [this, name](int row, int column) {
                                         layer.clickTable(name, row, kPackageTableColumns[column]);
                                     });
            QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged,
                             [this, name] { userSelectionChanged(name); });
            break;
        }
        case ControlKind::TextView: {
            // Read-only, but reachable with Tab and readable with the arrow keys.
            auto* view = qobject_cast<QPlainTextEdit*>(w);
            view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            view->setFocusPolicy(Qt::StrongFocus);
            break;
        }
        default:
            break;
        }
    }
}

bool QtWindowSet::Impl::windowEvent(const std::string& window, QEvent* event) {
    switch (event->type()) {
    case QEvent::Close:
        // The close box goes through the layer's route (a sheet has none that counts). The
        // window itself is only ever hidden by the logic.
        event->ignore();
        if (event->spontaneous())
            layer.closeBox(window);
        return true;
    case QEvent::KeyPress: {
        // Esc stands for the window's or the sheet's dismissing button.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape)
            return false;
        if (auto button = WindowLayer::dismissButton(window); !button.empty())
            layer.click(button);
        return true; // a dialog would otherwise reject and hide itself
    }
    case QEvent::Paint:
        if (geometry.is_open() && geometryDue.erase(window))
            writeGeometry(window);
        return false;
    default:
        return false;
    }
}

bool QtWindowSet::Impl::tableEvent(const std::string& table, QObject* watched, QEvent* event) {
    auto* view = as<QTableView>(table);
    // The pointer is taken on the viewport, the keyboard on the view.
    const bool pointer = watched != find(table);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!pointer)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return true;
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = view->indexAt(at);
        const int column = view->columnAt(at.x());
        view->setFocus(Qt::MouseFocusReason);
        layer.clickTable(table, index.isValid() ? index.row() : -1,
                         column >= 0 ? kPackageTableColumns[column] : std::string_view());
        return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return pointer; // no drag selection, no tick toggled by the widget
    case QEvent::KeyPress: {
        // Each row is a stop of the focus order: Tab and Shift+Tab go from row to row, and
        // leave the table after its last (or before its first) row. Space ticks the focused
        // row as a click on its tick does.
        auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex current = view->currentIndex();
        if (pointer || !current.isValid())
            return false;
        const bool shift = key->modifiers() == Qt::ShiftModifier;
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier &&
            current.row() + 1 < view->model()->rowCount()) {
            keepCurrentRow(view, current.row() + 1);
            return true;
        }
        if ((key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && shift)) &&
            current.row() > 0) {
            keepCurrentRow(view, current.row() - 1);
            return true;
        }
        if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier)
            return false;
        layer.clickTable(table, current.row(), "checkstate");
        return true;
    }
    default:
        return false;
    }
}

// A selection the user made with the keyboard goes through the layer's route; when the layer
// refuses it, the widget shows the layer's selection again.
void QtWindowSet::Impl::userSelectionChanged(const std::string& table) {
    if (applying)
        return;
    auto* view = as<QTableView>(table);
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    layer.selectTableRow(table, row);
    applySelection(table, layer.table(table)->selectedRow());
}

void QtWindowSet::Impl::applySelection(const std::string& table, int row) {
    auto* view = as<QTableView>(table);
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    const int shown = rows.isEmpty() ? -1 : rows.first().row();
    if (shown == row)
        return;
    applying = true;
    if (row < 0)
        view->clearSelection();
    else
        view->selectRow(row);
    applying = false;
}

// A window appears centred on its screen the first time; later it keeps where the user put it.
void QtWindowSet::Impl::placeOnScreen(QWidget* window) {
    window->resize(window->size().expandedTo(window->minimumSizeHint()));
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.center() - QPoint(window->width() / 2, window->height() / 2));
}

// A window or sheet that appears has a control with the focus: the default button when it can be
// pressed, else the first control that Tab reaches; in the module selection, the table's
// focused row.
void QtWindowSet::Impl::focusFirstControl(QWidget* window) {
    if (window == find("m_ModuleSelWnd")) {
        auto* view = as<QTableView>("m_PackageListView");
        keepCurrentRow(view, std::max(view->currentIndex().row(), 0));
        view->setFocus(Qt::TabFocusReason);
        return;
    }
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->isDefault() && button->isEnabled() && button->window() == window) {
            button->setFocus(Qt::TabFocusReason);
            return;
        }
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        if (w->window() == window && w->isEnabled() && w->isVisibleTo(window) &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
}

// The focused row of the table (its current index) without selecting it: a selection is the
// user's.
void QtWindowSet::Impl::keepCurrentRow(QTableView* view, int row) {
    const int rows = view->model()->rowCount();
    if (rows == 0)
        return;
    const int column = std::max(view->currentIndex().column(), 0);
    applying = true;
    view->selectionModel()->setCurrentIndex(view->model()->index(std::min(row, rows - 1), column),
                                            QItemSelectionModel::NoUpdate);
    applying = false;
}

// Where each control of a window lies on the screen, in device pixels, once it is drawn: lets a
// test click the real widgets with real pointer events.
void QtWindowSet::Impl::writeGeometry(const std::string& window) {
    auto line = [&](const std::string& name, QWidget* w, QRect rect) {
        const double ratio = w->devicePixelRatioF();
        const QPoint topLeft = w->mapToGlobal(rect.topLeft());
        geometry << name << ' ' << std::lround(topLeft.x() * ratio) << ' '
                 << std::lround(topLeft.y() * ratio) << ' ' << std::lround(rect.width() * ratio)
                 << ' ' << std::lround(rect.height() * ratio) << '\n';
    };
    for (const ControlPlace& place : kControlPlaces) {
        if (place.window != window)
            continue;
        QWidget* w = find(place.name);
        line(std::string(place.name), w, w->rect());
        if (place.kind == ControlKind::Table) {
            auto* view = qobject_cast<QTableView*>(w);
            for (int row = 0; row < view->model()->rowCount(); ++row)
                for (int column = 0; column < view->model()->columnCount(); ++column)
                    line(std::string(place.name) + ".row" + std::to_string(row) + "." +
                             std::string(kPackageTableColumns[column]),
                         view->viewport(), view->visualRect(view->model()->index(row, column)));
        }
    }
    QWidget* w = find(window);
    line(window, w, w->rect());
    geometry.flush();
}

QtWindowSet::QtWindowSet(WindowLayer& layer, const std::string& interfacePath)
    : m_impl(std::make_unique<Impl>(layer)) {
    m_impl->load(interfacePath);
    if (ok())
        layer.setBackend(this);
}

QtWindowSet::~QtWindowSet() {
    if (m_impl->layer.backend() == this)
        m_impl->layer.setBackend(nullptr);
    // Windows, sheets and the table's widgets: none reaches the filter while it is destroyed.
    for (const auto& [object, name] : m_impl->names)
        const_cast<QObject*>(object)->removeEventFilter(&m_impl->filter);
    m_impl->windows.clear();
}

bool QtWindowSet::ok() const {
    return m_impl->error.empty();
}

const std::string& QtWindowSet::error() const {
    return m_impl->error;
}

void* QtWindowSet::widget(std::string_view name) const {
    return m_impl->find(name);
}

void QtWindowSet::showWindow(std::string_view window) {
    QWidget* w = m_impl->find(window);
    if (m_impl->placed.emplace(window).second)
        m_impl->placeOnScreen(w);
    m_impl->geometryDue.emplace(window);
    w->show();
    raise(w);
    m_impl->focusFirstControl(w);
    w->activateWindow();
}

void QtWindowSet::hideWindow(std::string_view window) {
    m_impl->find(window)->hide();
}

void QtWindowSet::makeKeyWindow(std::string_view window) {
    m_impl->find(window)->activateWindow();
}

void QtWindowSet::setWindowTitle(std::string_view window, const std::string& title) {
    QWidget* w = m_impl->find(window);
    m_impl->titledByName.erase(w);
    w->setWindowTitle(qs(title));
}

// A window-modal dialog over the window, shown without a nested event loop.
void QtWindowSet::beginSheet(std::string_view sheet, std::string_view modalFor) {
    QWidget* s = m_impl->find(sheet);
    QWidget* parent = m_impl->find(modalFor);
    if (s->parentWidget() != parent) {
        s->setParent(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        s->setWindowModality(Qt::WindowModal);
    }
    s->adjustSize();
    m_impl->geometryDue.emplace(sheet);
    s->show();
    raise(s);
    m_impl->focusFirstControl(s);
    s->activateWindow();
}

// The window the sheet was over takes the keyboard again.
void QtWindowSet::endSheet(std::string_view sheet) {
    QWidget* s = m_impl->find(sheet);
    s->hide();
    if (QWidget* parent = s->parentWidget(); parent && parent->isVisible())
        parent->activateWindow();
}

void QtWindowSet::setButton(std::string_view button, const std::string& title, bool enabled) {
    auto* b = m_impl->as<QPushButton>(button);
    b->setText(qs(title));
    b->setEnabled(enabled);
}

// The view shows CR LF as one line break; the layer keeps the text as it was given.
void QtWindowSet::setText(std::string_view textView, const std::string& text) {
    auto* view = m_impl->as<QPlainTextEdit>(textView);
    QString shown = qs(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    view->setPlainText(shown);
    if (textView == "m_ProcessInfoView")
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void QtWindowSet::setLabel(std::string_view label, const std::string& text, NamedColor color) {
    auto* l = m_impl->as<QLabel>(label);
    l->setText(qs(text));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, qtColor(color));
    l->setPalette(palette);
}

// The bar counts hundredths of a per cent, so fractions show; values outside 0..100 are shown
// at the nearest end.
void QtWindowSet::setProgress(std::string_view bar, double value, bool redraw) {
    auto* b = m_impl->as<QProgressBar>(bar);
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
    b->setValue(static_cast<int>(std::lround(clamped * 100)));
    if (redraw)
        b->repaint();
}

void QtWindowSet::reloadTable(std::string_view table, int rows) {
    auto it = m_impl->models.find(table);
    const std::string name(table);
    auto* view = m_impl->as<QTableView>(name);
    const int focused = view->currentIndex().row();
    m_impl->applying = true;
    it->second->reload(rows);
    m_impl->applying = false;
    // The selection and the focused row stay across a reload, as the table keeps them.
    m_impl->keepCurrentRow(view, std::max(focused, 0));
    m_impl->applySelection(name, m_impl->layer.table(name)->selectedRow());
    accessible_table::reloaded(view);
}

void QtWindowSet::setTableHeader(std::string_view table, std::string_view column,
                                 const std::string& title) {
    const int index = packageTableColumn(column);
    if (index >= 0)
        m_impl->models.find(table)->second->setHeader(index, qs(title));
}

void QtWindowSet::setTableSelection(std::string_view table, int row) {
    m_impl->applySelection(std::string(table), row);
}

void QtWindowSet::setAccessibleText(std::string_view control, const std::string& name,
                                    const std::string& description) {
    QWidget* w = m_impl->find(control);
    w->setAccessibleName(qs(name));
    w->setAccessibleDescription(qs(description));
    if (w->isWindow() && (w->windowTitle().isEmpty() || m_impl->titledByName.count(w))) {
        m_impl->titledByName.insert(w);
        w->setWindowTitle(qs(name));
    }
}

void QtWindowSet::terminate() {
    for (auto& w : m_impl->windows)
        w->hide();
}

} // namespace tallowick::platform
