#pragma once

#include "services/EventKitService.h"

#include <QPointer>
#include <QWidget>

class AppState;
class QVBoxLayout;

// The calendar tool's popover: a card asking to connect the calendar
// service while it does not answer, else the upcoming events with their
// countdown badges, join and record buttons. Follows the store at once.
class CalendarPopoverContent : public QWidget {
    Q_OBJECT
public:
    explicit CalendarPopoverContent(AppState *app, QWidget *parent = nullptr);

    // The countdown of an event starting at `start`, seen at `now`: whole
    // minutes rounded up, "진행 중" from the start on.
    struct Badge {
        int minutes = 0;
        QString text;
        bool highlighted = false;
    };
    static Badge badge(const Date &start, const Date &now, int peekMinutes);
    // Whether an event's link gets the join button: only an HTTPS link.
    static bool joinable(const std::optional<QUrl> &url);
    // What a screen reader is told of the events: their number and titles,
    // or that none is left today.
    static QString eventsText(const QList<UpcomingCalendarEvent> &events);
    static QString emptyText();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void rebuild();
    void sayEvents();

    QPointer<AppState> m_app;
    QVBoxLayout *m_column = nullptr;
    QString m_said; // the events last told to a screen reader
};
