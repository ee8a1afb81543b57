/*
 * Fills a popover column with calendar cards and tells a screen reader what they hold. Changes to
 * access, events or the peek minutes all lead to rebuild(), which empties the column and builds it
 * again from the store: a connect card, a note that nothing is left, or one card per event,
 * checked in that order. Countdowns are worked out during a rebuild, and no timer here moves them
 * on. Speech runs on its own path: showEvent() and the store's finished reads reach sayEvents(),
 * which reads the store directly and uses m_said to avoid repeating itself.
 */
#include "ui/rail/CalendarPopoverContent.h"

#include "app/AppState.h"
#include "core/Clock.h"
#include "core/Formatters.h"
#include "platform/DesktopOpener.h"
#include "services/BarToolsStore.h"
#include "ui/FlatButton.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/Announcer.h"
#include "ui/rail/EdgeRailWindows.h"
#include "ui/rail/RailContentParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The countdown capsule.
class BadgeLabel : public QLabel {
public:
    // The highlight is fixed for the label's life; a changed countdown gets a new label at the
    // next rebuild. The object name and the dynamic property let the badge and its state be found
    // from outside, where this local class cannot be named.
    BadgeLabel(const QString &text, bool highlighted, QWidget *parent) : QLabel(text, parent), m_highlighted(highlighted)
    {
        setTextFormat(Qt::PlainText);
        setFont(TalvikTheme::digitsFont(11, QFont::Medium));
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, highlighted ? TalvikTheme::brand : TalvikTheme::ink3);
        setPalette(pal);
        // These margins are the room between the text and the capsule's edge. They count in the
        // label's size hint, which the fixed size policy then holds, so the capsule stays as wide
        // as its text needs.
        setContentsMargins(7, 2, 7, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setObjectName(QStringLiteral("calendar.badge"));
        setProperty("highlighted", highlighted);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Painting::fillCapsule(p, QRectF(rect()), m_highlighted ? TalvikTheme::brandSoft : TalvikTheme::canvasBg);
        // QLabel opens its own painter on this widget, and two painters may not be active on one
        // device, so this one ends first. The text then lands on top of the capsule.
        p.end();
        QLabel::paintEvent(e);
    }

private:
    bool m_highlighted;
};

// Gives back the panel and, through `inner`, the layout to fill. The panel is only a child of
// `parent` at this point; the caller still has to add it to the column, or it is never laid out.
QWidget *card(QWidget *parent, QVBoxLayout **inner, int spacing)
{
    auto *panel = new RoundedPanel(12, TalvikTheme::surface, parent);
    auto *l = new QVBoxLayout(panel);
    l->setContentsMargins(12, 12, 12, 12);
    l->setSpacing(spacing);
    *inner = l;
    return panel;
}

} // namespace

CalendarPopoverContent::Badge CalendarPopoverContent::badge(const Date &start, const Date &now, int peekMinutes)
{
    // Whole milliseconds first, so a start 300 s ahead is exactly 5 minutes.
    const qint64 ms = std::llround((start.sinceReference - now.sinceReference) * 1000.0);
    // Time ahead rounds up and time past rounds toward zero. 300 s ahead is 300000 ms, and 359999
    // / 60000 gives 5; one millisecond more gives 6. A start 1 ms away still counts as 1, so "진행
    // 중" never shows early. 90 s after the start gives -1, and 30 s after gives 0.
    const qint64 minutes = ms > 0 ? (ms + 59999) / 60000 : -((-ms) / 60000);
    Badge b;
    b.minutes = int(minutes);
    b.text = minutes <= 0 ? QStringLiteral("진행 중") : QString::number(minutes) + QStringLiteral("분 뒤");
    // The limit is included: with 5 peek minutes, an event 5 minutes away is highlighted and one
    // at 6 is not. Events under way have zero or negative minutes, so they are highlighted for any
    // limit from 0 up.
    b.highlighted = minutes <= peekMinutes;
    return b;
}

bool CalendarPopoverContent::joinable(const std::optional<QUrl> &url)
{
    // The presence check must come first, since the later ones read through the optional.
    // rebuild() also relies on it: it dereferences the link only after this returned true.
    return url && url->isValid() && url->scheme().toLower() == QLatin1String("https");
}

CalendarPopoverContent::CalendarPopoverContent(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("content.calendar"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    // `app` must not be null here, as it is used unchecked. Later calls and click handlers test
    // m_app instead, because the guarded pointer turns null if the application state is destroyed
    // first.
    BarToolsStore *store = app->barTools();
    connect(store, &BarToolsStore::calendarAccessGrantedChanged, this, &CalendarPopoverContent::rebuild);
    connect(store, &BarToolsStore::upcomingEventsChanged, this, &CalendarPopoverContent::rebuild);
    connect(store, &BarToolsStore::peekCountdownMinutesChanged, this, &CalendarPopoverContent::rebuild);
    connect(store, &BarToolsStore::calendarEventsRead, this, &CalendarPopoverContent::sayEvents);
    rebuild();
}

void CalendarPopoverContent::rebuild()
{
    // takeAt() hands over the layout item but leaves its widget alive as a child of this popover,
    // so the two are disposed of separately. It returns null once the column is empty, which ends
    // the loop.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Gone from view and from lookups now; deleted once control
            // returns (a click on it may still be on the stack).
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    if (!m_app)
        return;
    BarToolsStore *store = m_app->barTools();

    // Access is checked before the list, so without access the popover offers the connection and
    // does not claim that the day is empty.
    if (!store->calendarAccessGranted()) {
        QVBoxLayout *inner = nullptr;
        QWidget *panel = card(this, &inner, 10);
        panel->setObjectName(QStringLiteral("calendar.connect"));
        QLabel *text = plainLabel(QStringLiteral("오늘 일정을 보려면 캘린더 서비스에 연결해 주세요."),
                                  TalvikTheme::fontF(12.5), TalvikTheme::ink2, panel);
        text->setWordWrap(true);
        inner->addWidget(text);
        auto *connectButton = new FlatButton(QStringLiteral("캘린더 연결하기"), panel);
        connectButton->setFont(TalvikTheme::font(12, QFont::DemiBold));
        connectButton->setColors(TalvikTheme::white, TalvikTheme::brand);
        connectButton->setRadius(8);
        connectButton->setPadding(14);
        connectButton->setButtonHeight(32);
        connectButton->setAccessibleName(connectButton->text());
        // The click only asks for access. This card stays until the store reports
        // calendarAccessGrantedChanged and rebuild() replaces it.
        connect(connectButton, &QAbstractButton::clicked, this, [this] {
            if (m_app)
                m_app->barTools()->requestCalendarAccess();
        });
        inner->addWidget(connectButton, 0, Qt::AlignLeft);
        m_column->addWidget(panel);
        return;
    }

    const QList<UpcomingCalendarEvent> &events = store->upcomingEvents();
    if (events.isEmpty()) {
        auto *empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("calendar.empty"));
        auto *l = new QVBoxLayout(empty);
        l->setContentsMargins(0, 28, 0, 28);
        QLabel *text = RailContentParts::readableText(emptyText(), TalvikTheme::fontF(12.5), TalvikTheme::ink3, empty);
        text->setAlignment(Qt::AlignHCenter);
        l->addWidget(text);
        m_column->addWidget(empty);
        return;
    }

    // One reading of the clock serves all cards, so two events with the same start cannot show
    // different countdowns when a minute passes during the loop.
    const Date now = Clock::instance()->now();
    for (const UpcomingCalendarEvent &event : events) {
        QVBoxLayout *inner = nullptr;
        QWidget *panel = card(this, &inner, 6);
        panel->setObjectName(QStringLiteral("calendar.event"));
        panel->setAccessibleName(event.title);

        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        // Tab reaches each event at its title, which a screen reader reads
        // whole, with the countdown and the detail line.
        auto *title = new ElidedReadableLabel(panel);
        title->setFullText(event.title);
        title->setToolTip(plainToolTip(event.title));
        // Ignoring the title's width hint keeps a long title from widening the popover. With
        // stretch 1 it takes whatever the fixed-size badge leaves in the row.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setFont(TalvikTheme::font(13, QFont::DemiBold));
        QPalette pal = title->palette();
        pal.setColor(QPalette::WindowText, TalvikTheme::ink);
        title->setPalette(pal);
        title->setObjectName(QStringLiteral("calendar.title"));
        titleRow->addWidget(title, 1);
        const Badge b = badge(event.startDate, now, store->peekCountdownMinutes());
        titleRow->addWidget(new BadgeLabel(b.text, b.highlighted, panel));
        inner->addLayout(titleRow);

        QString detail = Formatters::shortDate(event.startDate);
        if (!event.location.isEmpty())
            detail += QStringLiteral(" · ") + event.location;
        QLabel *detailLabel = plainLabel(detail, TalvikTheme::fontF(11.5), TalvikTheme::ink3, panel);
        detailLabel->setWordWrap(true);
        detailLabel->setObjectName(QStringLiteral("calendar.detail"));
        inner->addWidget(detailLabel);
        // Joined from the same strings the card shows, so speech and display agree: the countdown,
        // then the date, then the location if there is one, as in "5분 뒤 · date · location".
        title->setAccessibleDescription(b.text + QStringLiteral(" · ") + detail);

        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        if (joinable(event.meetingURL)) {
            auto *join = new FlatButton(QStringLiteral("회의 참가"), panel);
            join->setFont(TalvikTheme::fontF(11.5, QFont::DemiBold));
            join->setColors(TalvikTheme::white, TalvikTheme::brand);
            join->setRadius(6);
            join->setPadding(10);
            join->setButtonHeight(26);
            join->setAccessibleName(QStringLiteral("회의 참가"));
            // Copied for the click handler, which may run long after this loop, when the store's
            // event list has already been replaced.
            const QUrl url = *event.meetingURL;
            connect(join, &QAbstractButton::clicked, this, [this, url] {
                // The opening is tried whether or not the application state still exists; only the
                // failure message needs it. The message gets the host alone, not the full link.
                if (!DesktopOpener::openUrl(url) && m_app)
                    m_app->showToast(DesktopOpener::noProgramText(url.host()));
            });
            buttons->addWidget(join);
        }
        auto *record = new FlatButton(QStringLiteral("녹음 시작"), panel);
        record->setFont(TalvikTheme::fontF(11.5, QFont::Medium));
        record->setColors(TalvikTheme::ink, TalvikTheme::canvasBg, TalvikTheme::line);
        record->setRadius(6);
        record->setPadding(10);
        record->setButtonHeight(26);
        record->setAccessibleName(QStringLiteral("녹음 시작"));
        connect(record, &QAbstractButton::clicked, this, [this] {
            if (!m_app)
                return;
            m_app->startNewRecording();
            // The recording goes on in the record tool and the main window:
            // the calendar closes, so no tool stays marked open on the rail.
            EdgeRailWindows::shared().closePopover(m_app);
        });
        buttons->addWidget(record);
        buttons->addStretch(1);
        inner->addLayout(buttons);
        m_column->addWidget(panel);
    }
}

QString CalendarPopoverContent::emptyText()
{
    return QStringLiteral("오늘 남은 일정이 없습니다.");
}

QString CalendarPopoverContent::eventsText(const QList<UpcomingCalendarEvent> &events)
{
    if (events.isEmpty())
        return emptyText();
    QStringList titles;
    for (const UpcomingCalendarEvent &event : events)
        titles.append(event.title);
    // The count is filled in before the titles are appended, so a "%1" inside a title stays as it
    // is. Two events A and B give "오늘 남은 일정 2개: A, B". No countdown is included, so the text does
    // not change merely because time passes.
    return QStringLiteral("오늘 남은 일정 %1개: ").arg(events.size()) + titles.join(QStringLiteral(", "));
}

void CalendarPopoverContent::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // An opening that reads the calendar again says what the read gives,
    // rather than the older list first. The opening's read starts once the
    // rail has shown the popover: it is looked for when that is done.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_app && !m_app->barTools()->isReadingCalendar())
                sayEvents();
        },
        Qt::QueuedConnection);
}

// A call while the popover is hidden returns before m_said is touched, so a list read in the
// meantime still counts as unsaid at the next showing. m_said lasts as long as this object, and an
// unchanged list is not repeated.
void CalendarPopoverContent::sayEvents()
{
    // The list as a screen reader hears it: on opening, or once the read
    // that the opening started lands, and again when a later read changes
    // the events (not only their countdowns) while it is open.
    if (!m_app || !isVisible() || !m_app->barTools()->calendarAccessGranted())
        return;
    const QString text = eventsText(m_app->barTools()->upcomingEvents());
    if (text == m_said)
        return;
    m_said = text;
    Announcer::say(this, text);
}
