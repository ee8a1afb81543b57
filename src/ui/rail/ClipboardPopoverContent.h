#pragma once

#include "services/BarToolsStore.h"

#include <QList>
#include <QWidget>

class AppState;
class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class ClipboardRow;

// The clipboard tool's popover: the history switch, an explanation while it
// is off, and while it is on a search field and the newest matching entries,
// each with its copy time, a favourite star and "복사".
class ClipboardPopoverContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 25;

    explicit ClipboardPopoverContent(AppState *app, QWidget *parent = nullptr);

    // The entries listed for this query, in the store's order: every entry for
    // a query of spaces and tabs only, else those whose text contains the
    // query as typed, without regard to letter case; at most kMaxRows.
    static QList<ClipboardItem> matching(const QList<ClipboardItem> &items, const QString &query);

    QString query() const;
    // The entries shown now, top to bottom.
    QList<ClipboardItem> shownItems() const { return m_shown; }

private:
    void syncSwitch();
    void refresh();

    AppState *m_app;
    BarToolsStore *m_store;
    QCheckBox *m_switch;
    QLabel *m_explanation;
    QWidget *m_onPart;
    QLineEdit *m_search;
    QLabel *m_empty;
    QVBoxLayout *m_rowsLayout;
    QList<ClipboardRow *> m_rows;
    QList<ClipboardItem> m_shown;
};
