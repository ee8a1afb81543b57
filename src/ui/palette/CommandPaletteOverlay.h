#pragma once

#include "core/MeetingRecord.h"

#include <QList>
#include <QWidget>
#include <functional>

class AppState;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QLabel;

// The quick-search and quick-action overlay over the whole window: a dimmed
// backdrop and a card with a search field, three quick actions and the
// meetings whose title or transcript contains the search text. Every row
// performs its action and closes the palette; Escape and a click on the
// backdrop close it too. It lives only while AppState.showCommandPalette is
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

protected:
    void mousePressEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void rebuildResults();
    void close();
    void addSection(const QString &title);
    void addRow(const QString &objectName, const QString &icon, const QString &title, const QString &hint,
                std::function<void()> action);
    void placeCard();

    AppState *m_app;
    QWidget *m_card = nullptr;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_results = nullptr;
    QVBoxLayout *m_resultsLayout = nullptr;
};
