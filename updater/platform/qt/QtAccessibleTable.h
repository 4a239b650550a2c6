#pragma once
// The package table as assistive technology sees it. Its children are the column headers, then
// the cells row by row (the order in which the item view counts its own focus and selection
// events). A cell is named by what it shows and described by its whole row, each value after its
// column's header; the tick column's cells are check boxes, checkable, and report whether they
// are ticked.
// A cell's action (Toggle for a tick, Press for the others) is a click on it through the given
// route, as a pointer click is: the widget never changes a tick itself.

#include "platform/BackendOnly.h"

#include <functional>

class QTableView;

namespace tallowick::platform {

namespace accessible_table {

// A click on a cell: its row and its column.
using Click = std::function<void(int row, int column)>;

// Gives the view this accessible interface, with the column that holds the ticks.
void attach(QTableView* view, int tickColumn, Click click);
// After the view's rows were read again: tells assistive technology the ticks' states.
void reloaded(QTableView* view);

} // namespace accessible_table

} // namespace tallowick::platform
