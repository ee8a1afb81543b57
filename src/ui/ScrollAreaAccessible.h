#pragma once

#include <QAccessibleWidget>

class QAbstractScrollArea;

// What a screen reader sees of a scroll area that has no more specific
// interface (item views and text edits have their own): the viewport, the
// scroll bars' containers while shown and the corner widget while shown.
//
// Stands in for Qt's own scroll-area interface, which looks a child up by
// index without checking it. A client that counted the children a moment
// earlier (a scroll bar has hidden since, as a view is rebuilt or its content
// changes) then asks for one past the end, and Qt reads past its list and
// follows a wild pointer. Here such an index answers "no child".
class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea *area);

    // Installs the interface for every scroll area of the process; call once
    // after the QApplication exists, before any window is shown.
    static void install();

    bool isValid() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

private:
    QAbstractScrollArea *area() const;
    QWidgetList accessibleChildren() const;
};
