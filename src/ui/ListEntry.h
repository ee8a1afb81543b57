#pragma once

#include <QModelIndex>

#include <functional>

class QAbstractItemView;

// Makes a list say its current row when the keyboard focus enters it.
//
// Qt tells a screen reader the view itself as it takes the focus, after the
// view set its first current row, so the reader says the list and no row:
// a list of one row is never read, and entering a longer list does not
// say where the user is. Once the focus has come in, the view's current row
// (or `preferred`'s, or the first) is told as the focused item, the way the
// view tells a current row that the arrow keys move.
namespace ListEntry {

void sayCurrentRowOnEntry(QAbstractItemView *view, std::function<QModelIndex()> preferred = {});

} // namespace ListEntry
