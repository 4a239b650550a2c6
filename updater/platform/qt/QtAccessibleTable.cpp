/*
 * Gives a QTableView an accessible table interface whose children are Cell interfaces, one per
 * column header (row -1) and one per cell. Cells are made on first request and cached by place in
 * Table::m_cells. Cells store no content: text, geometry and state are read from the view and its
 * model on every call. A cell's action goes to the Click callback, so the model changes only
 * through the caller. attach replaces any interface the view already had. reloaded, called after a
 * model reset, reports a checked-state change for each tick cell. modelChange drops cached cells
 * whose place no longer exists.
 */
#include "platform/qt/QtAccessibleTable.h"

#include <map>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <QWindow>

namespace tallowick::platform::accessible_table {

namespace {

// Declared ahead because a cell refers to its table, whose cell() in turn makes cells.
class Table;

// One header (row -1) or cell of the table, read from the view's model whenever asked.
class Cell : public QAccessibleInterface,
             public QAccessibleTableCellInterface,
             public QAccessibleActionInterface {
public:
    // The reference stays good because the table owns every cell it registered and deletes them in
    // its destructor.
    Cell(const Table& table, QTableView* view, int row, int column)
        : m_table(table), m_view(view), m_row(row), m_column(column) {}

    bool isValid() const override;
    // No QObject backs a cell; Qt's registry holds it by the id that the table keeps.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    // A tick cell is a check box: the role tells that it can be ticked also where the
    // checkable state does not reach the screen reader.
    QAccessible::Role role() const override {
        return header() ? QAccessible::ColumnHeader
               : tick() ? QAccessible::CheckBox
                        : QAccessible::Cell;
    }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        // Header cells offer no action interface, so they have nothing to press.
        if (type == QAccessible::ActionInterface && !header())
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // The cell's place in the table.
    bool isSelected() const override {
        // A cell counts as selected when its whole row is selected, since selection is read per
        // row.
        return !header() && m_view && m_view->selectionModel()->isRowSelected(m_row, {});
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    // There is no spanning: each cell covers exactly one row and one column.
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

    // A click on the cell: a tick's Toggle, any other cell's Press.
    QStringList actionNames() const override { return {tick() ? toggleAction() : pressAction()}; }
    void doAction(const QString& action) override;
    // Space is also the key that the window set binds to ticking the focused row.
    QStringList keyBindingsForAction(const QString& action) const override {
        return tick() && action == toggleAction() ? QStringList{QStringLiteral("space")}
                                                  : QStringList{};
    }

private:
    bool header() const { return m_row < 0; }
    bool tick() const;
    QModelIndex index() const {
        // For a header (row -1), the model returns an invalid index.
        return m_view && m_view->model() ? m_view->model()->index(m_row, m_column) : QModelIndex();
    }

    const Table& m_table;
    // QPointer turns null when the view is destroyed, which isValid and window() then reflect.
    QPointer<QTableView> m_view;
    int m_row;
    int m_column;
};

class Table : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    Table(QTableView* view, int tickColumn, Click click)
        : QAccessibleWidget(view, QAccessible::Table), m_tickColumn(tickColumn),
          m_click(std::move(click)) {}
    // Deleting by id also removes each cell from Qt's registry.
    ~Table() override {
        for (const auto& [place, id] : m_cells)
            QAccessible::deleteAccessibleInterface(id);
    }

    QTableView* view() const { return static_cast<QTableView*>(widget()); }
    int tickColumn() const { return m_tickColumn; }
    void click(int row, int column) const {
        if (m_click)
            m_click(row, column);
    }
    int rows() const { return view()->model() ? view()->model()->rowCount() : 0; }
    int columns() const { return view()->model() ? view()->model()->columnCount() : 0; }
    // A hidden horizontal header takes the header row out of the children, so child indices then
    // start at row 0.
    int headerRows() const { return view()->horizontalHeader()->isHidden() ? 0 : 1; }

    // The cell's interface, made once for its place and kept while the place exists.
    QAccessibleInterface* cell(int row, int column) const {
        // Valid rows run from -headerRows() to rows()-1. Anything else, including a header cell
        // while the header is hidden, gives null.
        if (row < -headerRows() || row >= rows() || column < 0 || column >= columns())
            return nullptr;
        // The map is mutable so that const accessors can create cells. operator[] inserts a zero
        // id, which marks a cell that is not made yet.
        auto& id = m_cells[{row, column}];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new Cell(*this, view(), row, column));
        return QAccessible::accessibleInterface(id);
    }
    // The row's values, each after its column's header ("Version: 2.0, ...").
    QString rowText(int row) const {
        QStringList parts;
        for (int column = 0; column < columns(); ++column) {
            const QString value = view()->model()->index(row, column).data().toString();
            const QString title =
                view()->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            // A column without a title adds its bare value.
            parts << (title.isEmpty() ? value : title + QStringLiteral(": ") + value);
        }
        return parts.join(QStringLiteral(", "));
    }

    QAccessible::Role role() const override { return QAccessible::Table; }
    // With 3 rows, a shown header and 4 columns, there are (3 + 1) * 4 = 16 children.
    int childCount() const override { return (rows() + headerRows()) * columns(); }
    QAccessibleInterface* child(int index) const override {
        const int perRow = columns();
        if (perRow <= 0 || index < 0 || index >= childCount())
            return nullptr;
        // With 4 columns and a shown header, index 5 gives row 5 / 4 - 1 = 0 and column 5 % 4 = 1,
        // so indices 0 to 3 are the headers.
        return cell(index / perRow - headerRows(), index % perRow);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // tableCellInterface is not const in Qt, hence the cast. A cell of another table gives -1.
        const auto* place =
            child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
        if (!place || place->table() != this)
            return -1;
        // This is the inverse of child(): header cell (-1, 2) with a shown header maps back to
        // index 2.
        return (place->rowIndex() + headerRows()) * columns() + place->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Qt passes screen coordinates, but the view locates indices in its viewport.
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? cell(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        // A cell is reported only while the view itself has focus, so its current index means
        // nothing while another control has the focus.
        return view()->hasFocus() && current.isValid() ? cell(current.row(), current.column())
                                                       : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // Negative rows are refused, so header cells are reached only as children or through
        // columnHeaderCells.
        return row >= 0 ? cell(row, column) : nullptr;
    }
    // Selection is by whole rows, so the count is the number of selected rows times the number of
    // columns.
    int selectedCellCount() const override { return selectedRowCount() * columns(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (int row : selectedRows())
            for (int column = 0; column < columns(); ++column)
                cells << cell(row, column);
        return cells;
    }
    QString columnDescription(int column) const override {
        return view()->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QString rowDescription(int row) const override {
        return row >= 0 && row < rows() ? rowText(row) : QString();
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return columns(); }
    int rowCount() const override { return rows(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> selected;
        for (const QModelIndex& index : view()->selectionModel()->selectedRows())
            selected << index.row();
        return selected;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        // The empty parent index asks about top-level rows.
        return view()->selectionModel()->isRowSelected(row, {});
    }
    // Selecting goes through the view, as a selection with the keyboard does.
    bool selectRow(int row) override {
        if (row < 0 || row >= rows())
            return false;
        view()->selectRow(row);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override {
        if (!isRowSelected(row))
            return false;
        // Unselecting any selected row clears the whole selection, not just that row.
        view()->clearSelection();
        return true;
    }
    bool unselectColumn(int) override { return false; }

    // Places that no longer exist lose their interfaces.
    void modelChange(QAccessibleTableModelChangeEvent*) override {
        for (auto it = m_cells.begin(); it != m_cells.end();) {
            const auto [row, column] = it->first;
            if (row >= rows() || column >= columns()) {
                QAccessible::deleteAccessibleInterface(it->second);
                it = m_cells.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    int m_tickColumn;
    Click m_click;
    // Keyed by (row, column), with row -1 for headers. Each id is registered with Qt and deleted
    // by this table.
    mutable std::map<std::pair<int, int>, QAccessible::Id> m_cells;
};

bool Cell::isValid() const {
    // Checked against the table's current counts, so a cached cell beyond a shrunk model reads as
    // invalid.
    return m_view && m_row >= -m_table.headerRows() && m_row < m_table.rows() && m_column >= 0 &&
           m_column < m_table.columns();
}

QAccessibleInterface* Cell::parent() const {
    // A cell's parent is always the table that made it; the cast drops the const of the stored
    // reference.
    return const_cast<Table*>(&m_table);
}

QAccessibleInterface* Cell::table() const {
    return parent();
}

bool Cell::tick() const {
    // Headers are never ticks, even in the tick column.
    return !header() && m_column == m_table.tickColumn();
}

QString Cell::text(QAccessible::Text t) const {
    if (!isValid())
        return {};
    // A header has only a name, which is its column title.
    if (header())
        return t == QAccessible::Name ? m_table.columnDescription(m_column) : QString();
    switch (t) {
    case QAccessible::Name:
        return index().data().toString();
    case QAccessible::Description:
        // The description is the whole row, so a screen reader on one cell also hears the row's
        // other values.
        return m_table.rowText(m_row);
    default:
        return {};
    }
}

QRect Cell::rect() const {
    if (!isValid())
        return {};
    if (header()) {
        QHeaderView* headers = m_view->horizontalHeader();
        // A header's geometry comes from its section in the header view's viewport coordinates,
        // with the header's own height.
        const QRect r(headers->sectionViewportPosition(m_column), 0, headers->sectionSize(m_column),
                      headers->height());
        return {headers->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }
    const QRect r = m_view->visualRect(index());
    return {m_view->viewport()->mapToGlobal(r.topLeft()), r.size()};
}

QAccessible::State Cell::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    // Invisible and disabled follow the view as a whole, and a header gets only these two.
    if (!m_view->isVisible())
        state.invisible = true;
    if (!m_view->isEnabled())
        state.disabled = true;
    if (header())
        return state;
    state.focusable = true;
    state.selectable = true;
    state.selected = isSelected();
    // Focused needs both focus on the view and the view's current index on this very cell.
    state.focused = m_view->hasFocus() && m_view->currentIndex() == index();
    if (tick()) {
        state.checkable = true;
        // Only Qt::Checked counts as ticked; any other state reads as unchecked.
        state.checked = index().data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    return state;
}

QList<QAccessibleInterface*> Cell::columnHeaderCells() const {
    // A hidden header makes cell(-1, column) return null, leaving the list empty, and a header
    // cell has no header of its own.
    if (QAccessibleInterface* headerCell = m_table.cell(-1, m_column); headerCell && !header())
        return {headerCell};
    return {};
}

void Cell::doAction(const QString& action) {
    // Only the cell's one advertised action goes through, so Toggle sent to a plain cell does
    // nothing.
    if (isValid() && !header() && actionNames().contains(action))
        m_table.click(m_row, m_column);
}

} // namespace

void attach(QTableView* view, int tickColumn, Click click) {
    // An interface made for the view before this one (by the widgets' own factory) gives way.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(view))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    QAccessible::registerAccessibleInterface(new Table(view, tickColumn, std::move(click)));
}

void reloaded(QTableView* view) {
    // While accessibility is inactive, nobody listens, so no cell interfaces are made just to send
    // events.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    // The dynamic_cast confirms that the view's interface is the one attach made, not one from
    // another factory.
    auto* self = table ? dynamic_cast<Table*>(table) : nullptr;
    if (!self)
        return;
    QAccessible::State changed;
    // Only the checked flag is marked as changed in the event.
    changed.checked = true;
    // Every row's tick cell is reported, because after a reset any tick may differ.
    for (int row = 0; row < self->rows(); ++row)
        if (QAccessibleInterface* cell = self->cell(row, self->tickColumn())) {
            QAccessibleStateChangeEvent event(cell, changed);
            QAccessible::updateAccessibility(&event);
        }
}

} // namespace tallowick::platform::accessible_table
