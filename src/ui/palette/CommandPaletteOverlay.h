#pragma once

#include "core/MeetingRecord.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class AppState;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QAbstractButton;
class QLabel;
class PaletteRow;

// The quick-search and quick-action overlay over the whole window: a dimmed
// backdrop and a card with a search field, three quick actions and the
// meetings whose title or transcript contains the search text. Every row
// performs its action and closes the palette; Escape and a click on the
// backdrop close it too. The search field keeps the focus: ↑/↓ move the
// highlighted row across both sections (a pointer that moves does too), Return
// runs it. For a screen reader the field is "명령 검색" and the rows a list
// whose highlighted row is the current item; once closed, the focus returns
// to the control that had it when the palette opened, or, after a row that
// showed another view, to that view (viewChosen). Rows follow the recorder, the active engine and the meetings
// while the palette is open. It lives only while AppState.showCommandPalette is
// true, so each opening starts with an empty search.
class CommandPaletteOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CommandPaletteOverlay(AppState *app, QWidget *parent = nullptr);

    // Indexes into `meetings` of the meetings matching `query`, in store
    // order: the query is trimmed of whitespace and line breaks and compared
    // case-insensitively as one string with each title, then with each
    // segment text; an empty query matches every meeting.
    static QList<qsizetype> matchingMeetings(const QList<MeetingRecord> &meetings, const QString &query);
    // The most meeting rows shown; the header still counts all matches.
    static constexpr int maxMeetingRows = 8;

    QLineEdit *searchField() const { return m_search; }
    QWidget *card() const { return m_card; }
    void focusSearch();
    // The highlighted row, none before the first ↓ or pointer movement.
    QAbstractButton *highlightedRow() const;
    void moveHighlight(int delta);
    void activateHighlighted();
    // Closing: gives the focus back to where the palette was opened, or to
    // the view a row showed (viewChosen), and says what the row run did.
    // Does nothing once the focus is outside the palette and the shell.
    void returnFocus();

Q_SIGNALS:
    // The palette closed after a row that shows another view ran: the focus
    // is to go to that view, and `outcome` (when not empty) to be said.
    void viewChosen(const QString &outcome);

protected:
    void mousePressEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void rebuildResults();
    void close();
    void addSection(const QString &title);
    // `key` names the entry: the row's object name, or "meeting:" and its id.
    void addRow(const QString &key, const QString &icon, const QString &title, const QString &hint,
                std::function<void()> action);
    void placeCard();
    // Moves the highlight; `tell` false when the rows were made anew and the
    // highlight stays on the entry it was on.
    void setHighlighted(int index, bool tell = true);
    void hoverRow(PaletteRow *row, QPoint at);
    void refreshQuickTitles();
    QString recordTitle() const;
    QString modelHubTitle() const;

    AppState *m_app;
    QWidget *m_card = nullptr;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_results = nullptr;
    QVBoxLayout *m_resultsLayout = nullptr;
    QList<PaletteRow *> m_rows;
    int m_current = -1;
    QString m_highlightKey;
    // Where the pointer was when the palette opened or last moved a highlight.
    QPoint m_lastPointer;
    QPointer<QWidget> m_returnFocus;
    // Set by a row that changes the view shown.
    bool m_viewChosen = false;
    // What the row run did, said once as the focus lands (a recording that
    // starts is said by the window).
    QString m_outcome;
};
