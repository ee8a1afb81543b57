/*
 * Shows one meeting as a column of cards and rebuilds only those whose content changed.
 * setMeeting() keeps a copy of the record and calls refreshCards(), which compares each wanted
 * card's signature with the one it was built from, reuses or rebuilds it, then repairs the tab
 * order and the focus. Whatever a card shows or its buttons capture must therefore be in
 * signature(), or be covered by the full rebuild for another meeting. Presses go to AppState,
 * whose signals bring the result back, while a rename in progress lives in the state shared with
 * the owner.
 */
#include "ui/meetings/MeetingsInspector.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/FlatButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// A track with its filled part. The fraction is fixed at construction, since a changed share comes
// with a new speaker card.
class ShareBar : public QWidget {
public:
    ShareBar(double fraction, QWidget *parent) : QWidget(parent), m_fraction(fraction) { setFixedHeight(5); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Painting::fillCapsule(p, rect(), TalvikTheme::line);
        QRectF fill = rect();
        // The minimum width is capped at the bar's own. In a bar 200 wide, 0.25 fills 50 and 0.01
        // would fill 2 but is raised to 4; in a bar 3 wide the 4 is cut to 3.
        fill.setWidth(std::min(MeetingsInspector::shareFillWidth(m_fraction, width()), double(width())));
        Painting::fillCapsule(p, fill, TalvikTheme::brand);
    }

private:
    double m_fraction;
};

// A small turning arc for work in progress.
class Spinner : public QWidget {
public:
    explicit Spinner(const QColor &c, QWidget *parent) : QWidget(parent), m_color(c)
    {
        setFixedSize(12, 12);
        // The timer is a child of the spinner, so it stops when the card holding the spinner is
        // deleted.
        auto *t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this] {
            // 30 degrees every 80 ms make a full turn in 12 steps, about one second.
            m_angle = (m_angle + 30) % 360;
            update();
        });
        t->start(80);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_color, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt's angles run anticlockwise in sixteenths of a degree, so the minus makes the arc turn
        // clockwise. The inset of 1.5 keeps the 1.6 wide pen inside the widget.
        p.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -m_angle * 16, 270 * 16);
    }

private:
    QColor m_color;
    int m_angle = 0;
};

// A plain label that wraps its text at the column's width.
QLabel *wrappedLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *l = plainLabel(text, font, color, parent);
    l->setWordWrap(true);
    // The width comes from the column; the height follows from that width,
    // through the nested layouts up to the scroll area.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A fresh QSizePolicy has this flag off, even though word wrap had set it on the label's
    // former policy. Without it the layouts would not ask how tall the text is at its actual
    // width.
    policy.setHeightForWidth(true);
    l->setSizePolicy(policy);
    return l;
}

// Makes a widget with a vertical layout without margins and hands the layout back through the
// pointer, which must not be null. The widget owns the layout. With a null parent the caller has
// to give the widget one, as card() does.
QWidget *column(QWidget *parent, int spacing, QVBoxLayout **layout)
{
    auto *w = new QWidget(parent);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *layout = l;
    return w;
}

} // namespace

QList<TalkShare> MeetingsInspector::talkShares(const MeetingRecord &m)
{
    QList<TalkShare> out;
    double sum = 0;
    for (const QString &speaker : m.speakers) {
        TalkShare t;
        t.speaker = speaker;
        for (const TranscriptSegment &s : m.segments) {
            // A segment counts for at least half a second, which also covers one whose end is not
            // after its start.
            if (s.speaker == speaker)
                t.seconds += std::max(s.end - s.start, 0.5);
        }
        sum += t.seconds;
        out.append(t);
    }
    // Keeps the division defined when there are no segments. It also means that a sole segment
    // counted as 0.5 seconds gives 50 percent.
    const double total = std::max(sum, 1.0);
    for (TalkShare &t : out) {
        t.fraction = t.seconds / total;
        const double pct = t.fraction * 100.0;
        // lround() has no defined result for a value that is not finite, so such a share becomes
        // 0. Each share is rounded on its own, so the sum may miss 100: three equal speakers show
        // 33 each.
        t.percent = std::isfinite(pct) ? int(std::lround(pct)) : 0;
    }
    return out;
}

// A share of zero still gets 4 pixels, so the bar keeps a visible start. The caller limits the
// result to the bar.
double MeetingsInspector::shareFillWidth(double fraction, double rowWidth)
{
    return std::max(fraction * rowWidth, 4.0);
}

// The column starts with nothing but its stretch; cards come with the first setMeeting(). The
// rename state belongs to the caller. A change of the meeting being summarised reaches the summary
// card through its signature.
MeetingsInspector::MeetingsInspector(AppState *app, SpeakerRenameState *rename, QWidget *parent)
    : QWidget(parent), m_app(app), m_rename(rename)
{
    setObjectName(QStringLiteral("meetingsInspector"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(18);
    m_column->addStretch(1);
    connect(app, &AppState::isSummarizingMeetingIDChanged, this, [this] { refreshCards(); });
}

void MeetingsInspector::setMeeting(const MeetingRecord &m)
{
    // Compared before m_meeting is overwritten. Another meeting rebuilds all cards even when
    // signatures match: two meetings without a summary would look the same, yet the kept button
    // would still summarise the previous one.
    const bool other = m.id != m_meeting.id;
    m_meeting = m;
    refreshCards(other);
}

// The order of the keys is the order of the cards on screen. The summary card is there for any
// meeting, the others when they have something to show; the speaker card needs both speakers and
// segments.
QStringList MeetingsInspector::wantedCards() const
{
    QStringList keys;
    if (!m_meeting.speakers.isEmpty() && !m_meeting.segments.isEmpty())
        keys << QStringLiteral("speaker");
    keys << QStringLiteral("summary");
    if (!m_meeting.decisions.isEmpty())
        keys << QStringLiteral("decisions");
    if (!m_meeting.actionItems.isEmpty())
        keys << QStringLiteral("actions");
    if (!m_meeting.bookmarks.isEmpty())
        keys << QStringLiteral("bookmarks");
    return keys;
}

// Joins what a card depends on into one string to compare. The separator is a control character,
// so "ab", "c" and "a", "bc" give different results, and 17 digits tell any two different doubles
// apart.
QString MeetingsInspector::signature(const QString &key) const
{
    QStringList parts;
    const QChar sep(0x1f);
    if (key == QLatin1String("speaker")) {
        for (const TalkShare &t : talkShares(m_meeting))
            parts << t.speaker << QString::number(t.seconds, 'g', 17);
        // Opening or closing the name field changes the signature and so rebuilds the card. The
        // draft text is left out on purpose: typing must not replace the field being typed in.
        parts << (m_rename->renamingSpeaker ? QStringLiteral("+") + *m_rename->renamingSpeaker : QStringLiteral("-"));
    } else if (key == QLatin1String("summary")) {
        const bool running = m_app->isSummarizingMeetingID() && *m_app->isSummarizingMeetingID() == m_meeting.id;
        // Only whether there are segments matters here, since that decides if the button appears,
        // and whether this meeting is the one being summarised.
        parts << m_meeting.summary << QString::number(m_meeting.segments.isEmpty()) << QString::number(running);
    } else if (key == QLatin1String("decisions")) {
        parts = m_meeting.decisions;
    } else if (key == QLatin1String("actions")) {
        // The title is not drawn on the card but is captured by its buttons, so a new title has to
        // rebuild them.
        parts << m_meeting.title << m_meeting.actionItems;
    } else if (key == QLatin1String("bookmarks")) {
        for (const MeetingBookmark &b : m_meeting.bookmarks)
            parts << QString::number(b.time, 'g', 17) << b.note;
    }
    return parts.join(sep);
}

// Expects a key from wantedCards(); anything not matched above ends up as the bookmarks card.
QWidget *MeetingsInspector::buildCard(const QString &key)
{
    if (key == QLatin1String("speaker"))
        return speakerCard();
    if (key == QLatin1String("summary"))
        return summaryCard();
    if (key == QLatin1String("decisions"))
        return decisionsCard();
    if (key == QLatin1String("actions"))
        return actionsCard();
    return bookmarksCard();
}

// Moves the slots that can stay from m_cards to next, so that what is left in m_cards is what has
// to go. New cards are built only after the old ones are detached, and the focus is settled last,
// when all cards are in place.
void MeetingsInspector::refreshCards(bool all)
{
    // A rename field that had the focus gets it back in its new card.
    int cursor = -1;
    if (m_renameField && m_renameField->hasFocus()) {
        m_focusRename = true;
        cursor = m_renameField->cursorPosition();
    }
    QList<CardSlot> next;
    for (const QString &key : wantedCards()) {
        const QString sig = signature(key);
        auto it = std::find_if(m_cards.begin(), m_cards.end(), [&](const CardSlot &c) { return c.key == key; });
        // The slot is copied before erase() makes the iterator invalid. Taking it out of m_cards
        // is what saves its widget from the removal below.
        if (!all && it != m_cards.end() && it->signature == sig) {
            next.append(*it);
            m_cards.erase(it);
            continue;
        }
        if (key == QLatin1String("speaker"))
            m_renameField = nullptr;
        next.append({key, sig, nullptr});
    }
    // A control of a card about to go that had the focus (a button whose
    // press rebuilds its card) hands it to the card that takes its place.
    QString focusKey;
    QString focusObject;
    QString focusName;
    // Read before anything is hidden, because hiding a widget with the focus makes Qt move it.
    // Only outgoing cards are searched; a control in a kept card simply keeps its focus.
    if (QWidget *f = QApplication::focusWidget()) {
        for (const CardSlot &old : std::as_const(m_cards)) {
            if (old.widget->isAncestorOf(f)) {
                focusKey = old.key;
                focusObject = f->objectName();
                focusName = f->accessibleName();
            }
        }
    }
    // Cards no longer shown or rebuilt go at once; deleted later, since this
    // may run inside a signal of one of their buttons or fields.
    for (const CardSlot &old : std::as_const(m_cards)) {
        // Also covers a speaker card that is no longer wanted at all. New cards are built further
        // down, so this cannot clear the pointer to a new field.
        if (old.key == QLatin1String("speaker"))
            m_renameField = nullptr;
        old.widget->hide();
        // Detached at once, so the old controls are out of this column's focus chain before the
        // chain is walked below.
        old.widget->setParent(nullptr);
        old.widget->deleteLater();
    }
    // Deleting a layout item leaves its widget alone, so the kept cards survive and are added
    // again in order. The trailing stretch goes too and is renewed after the loop.
    while (QLayoutItem *item = m_column->takeAt(0))
        delete item;
    for (CardSlot &slot : next) {
        if (!slot.widget)
            slot.widget = buildCard(slot.key);
        m_column->addWidget(slot.widget);
    }
    m_column->addStretch(1);
    // Has to be set before the focus part, as speakerButton() searches m_cards.
    m_cards = next;
    // Tab goes through the cards as they stand, a rebuilt card (made after
    // the others) in its place rather than at the end.
    // Qt orders only controls that take the focus: the cards' ones follow
    // the control before this column.
    QList<QWidget *> chain;
    // The chain is a ring, so the walk ends back at this widget. The controls are gathered first
    // because setTabOrder() changes the ring.
    for (QWidget *w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus)
            chain.append(w);
    }
    QWidget *previous = nullptr;
    // Finds the nearest control before the column that takes the focus. If there is none, previous
    // stays null and the first control of the cards becomes the start.
    for (QWidget *w = previousInFocusChain(); w != this; w = w->previousInFocusChain()) {
        if (!isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus) {
            previous = w;
            break;
        }
    }
    // Example: the speaker card was rebuilt, so the chain gives the summary button S before the
    // names A and B. Going card by card links previous to A, A to B and B to S.
    for (const CardSlot &slot : std::as_const(m_cards)) {
        for (QWidget *w : std::as_const(chain)) {
            if (!slot.widget->isAncestorOf(w))
                continue;
            if (previous)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
    QWidget *renamed = nullptr;
    // The focus goes to the renamed speaker only if it was in the speaker card that was replaced,
    // so it is not pulled away from elsewhere. m_focusSpeaker stays set until a button with that
    // name is found.
    if (!m_focusSpeaker.isEmpty() && focusKey == QLatin1String("speaker"))
        renamed = speakerButton(m_focusSpeaker);
    if (m_renameField && m_focusRename) {
        m_renameField->setFocus(Qt::OtherFocusReason);
        if (cursor >= 0)
            m_renameField->setCursorPosition(cursor);
    } else if (renamed) {
        // A rename done: the focus rests on the speaker it renamed.
        renamed->setFocus(Qt::OtherFocusReason);
        m_focusSpeaker.clear();
    } else if (!focusKey.isEmpty()) {
        // If no card with that key is left, the focus stays where Qt has put it.
        const auto slot = std::find_if(m_cards.cbegin(), m_cards.cend(),
                                       [&](const CardSlot &c) { return c.key == focusKey; });
        if (slot != m_cards.cend()) {
            if (QWidget *to = replacementFocus(slot->widget, focusObject, focusName))
                to->setFocus(Qt::OtherFocusReason);
        }
    }
    // The request holds for one refresh, whether or not a field took the focus.
    m_focusRename = false;
}

// Finds the button by its text, so it works only once the new name is on the card. A speaker whose
// row shows the name field has no such button, and the result is null.
QWidget *MeetingsInspector::speakerButton(const QString &speaker) const
{
    for (const CardSlot &slot : m_cards) {
        if (slot.key != QLatin1String("speaker"))
            continue;
        for (auto *b : slot.widget->findChildren<QAbstractButton *>(QStringLiteral("speakerNameButton"))) {
            if (b->text() == speaker)
                return b;
        }
    }
    return nullptr;
}

QWidget *MeetingsInspector::replacementFocus(QWidget *card, const QString &objectName, const QString &accessibleName)
{
    // The same control if the new card has it (same name and object), else
    // one of its kind, else the card's first control.
    QList<QWidget *> controls;
    // Starts at the card and stops at the first widget outside it, so the card's controls must
    // stand together in the chain, as refreshCards() has ordered them. isVisibleTo() asks how
    // things stand within the card, which also works before a new card is on screen. A summary
    // button disabled by a running summary is no candidate.
    for (QWidget *w = card->nextInFocusChain(); w != card && card->isAncestorOf(w); w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(card))
            controls.append(w);
    }
    for (QWidget *w : std::as_const(controls)) {
        if (w->objectName() == objectName && w->accessibleName() == accessibleName)
            return w;
    }
    for (QWidget *w : std::as_const(controls)) {
        if (!objectName.isEmpty() && w->objectName() == objectName)
            return w;
    }
    // Null for a card without usable controls; the caller then leaves the focus alone.
    return controls.value(0);
}

// Puts a heading and the content into a rounded frame. The frame becomes the content's parent, so
// the builders can make their content without one.
QWidget *MeetingsInspector::card(const QString &title, QWidget *content, const QString &objectName)
{
    auto *frame = new RoundedPanel(12, TalvikTheme::surface, this);
    frame->setObjectName(objectName);
    auto *l = new QVBoxLayout(frame);
    l->setContentsMargins(12, 12, 12, 12);
    l->setSpacing(8);
    l->addWidget(plainLabel(title, TalvikTheme::font(12, QFont::DemiBold), TalvikTheme::ink2, frame));
    content->setParent(frame);
    l->addWidget(content);
    return frame;
}

void MeetingsInspector::openRename(const QString &speaker)
{
    // The state is set before refreshing, as both signature() and speakerCard() read it. The draft
    // starts as the present name, so saving at once changes nothing.
    m_rename->renamingSpeaker = speaker;
    m_rename->speakerRenameDraft = speaker;
    m_focusRename = true;
    refreshCards();
}

void MeetingsInspector::commitRename(const QString &speaker)
{
    // The id and the draft are copied first, since the rename's signals can replace m_meeting. The
    // speaker reference points into the handler of the old card's control and stays valid because
    // that control is deleted later, not at once.
    const QString id = m_meeting.id;
    const QString draft = m_rename->speakerRenameDraft;
    // Reset before the rename, so the refresh it sets off draws a name button in place of the
    // field.
    m_rename->renamingSpeaker.reset();
    // The name it will have (a blank draft keeps the old one).
    m_focusSpeaker = draft.trimmed().isEmpty() ? speaker : draft.trimmed();
    // The rename saves and signals the change, which updates this column;
    // update here too for the case where nothing changed.
    QTimer::singleShot(0, this, [this] { refreshCards(); });
    m_app->renameSpeaker(id, speaker, draft);
}

QWidget *MeetingsInspector::speakerCard()
{
    QVBoxLayout *rows = nullptr;
    QWidget *content = column(nullptr, 8, &rows);
    for (const TalkShare &share : talkShares(m_meeting)) {
        QVBoxLayout *rl = nullptr;
        QWidget *row = column(content, 3, &rl);
        row->setObjectName(QStringLiteral("talkShareRow"));
        auto *header = new QHBoxLayout;
        header->setSpacing(6);
        // Copied so that the handlers below hold their own string after the list of shares is
        // gone.
        const QString speaker = share.speaker;
        if (m_rename->renamingSpeaker && *m_rename->renamingSpeaker == speaker) {
            auto *field = new QLineEdit(row);
            field->setObjectName(QStringLiteral("speakerRenameField"));
            field->setPlaceholderText(QStringLiteral("화자 이름"));
            field->setAccessibleName(QStringLiteral("화자 이름"));
            field->setFont(TalvikTheme::fontF(11.5));
            field->setText(m_rename->speakerRenameDraft);
            // The draft is kept outside the field, so a rebuild while typing puts the text back.
            // textEdited reports the user's edits only, not the setText() above.
            connect(field, &QLineEdit::textEdited, this, [this](const QString &t) { m_rename->speakerRenameDraft = t; });
            connect(field, &QLineEdit::returnPressed, this, [this, speaker] { commitRename(speaker); });
            header->addWidget(field, 1);
            auto *save = new FlatButton(QStringLiteral("저장"), row);
            save->setObjectName(QStringLiteral("speakerRenameSave"));
            save->setFont(TalvikTheme::font(11, QFont::Medium));
            save->setColors(TalvikTheme::brand);
            connect(save, &QAbstractButton::clicked, this, [this, speaker] { commitRename(speaker); });
            header->addWidget(save);
            // Lets refreshCards() find the field, to save its cursor position and give the focus
            // back.
            m_renameField = field;
        } else {
            auto *name = new FlatButton(speaker, row);
            name->setObjectName(QStringLiteral("speakerNameButton"));
            name->setFont(TalvikTheme::font(12, QFont::Medium));
            name->setColors(TalvikTheme::ink);
            name->setCentered(false);
            name->setToolTip(QStringLiteral("클릭하여 화자 이름 변경"));
            // The content of the 300 pixel column is at most 244 wide after its margins and the
            // card's, so the cap leaves room for the pencil and the percentage.
            name->setMaximumWidth(200);
            connect(name, &QAbstractButton::clicked, this, [this, speaker] { openRename(speaker); });
            header->addWidget(name);
            auto *pencil = new QLabel(row);
            pencil->setPixmap(Icons::pixmap(QStringLiteral("pencil"), TalvikTheme::ink3, 9, devicePixelRatioF()));
            header->addWidget(pencil);
            header->addStretch(1);
        }
        auto *pct = plainLabel(QString::number(share.percent) + QLatin1Char('%'), TalvikTheme::monoFont(11),
                               TalvikTheme::ink3, row);
        pct->setObjectName(QStringLiteral("talkSharePercent"));
        header->addWidget(pct);
        rl->addLayout(header);
        rl->addWidget(new ShareBar(share.fraction, row));
        rows->addWidget(row);
    }
    return card(QStringLiteral("화자별 발언 지도"), content, QStringLiteral("speakerCard"));
}

// A missing summary shows a dimmer placeholder. The button appears only when there are segments to
// summarise; while this meeting's summary runs it is disabled and a spinner stands beside it.
QWidget *MeetingsInspector::summaryCard()
{
    QVBoxLayout *l = nullptr;
    QWidget *content = column(nullptr, 8, &l);
    const bool empty = m_meeting.summary.isEmpty();
    auto *text = wrappedLabel(empty ? QStringLiteral("요약이 아직 없습니다.") : m_meeting.summary,
                              TalvikTheme::font(13), empty ? TalvikTheme::ink3 : TalvikTheme::ink, content);
    text->setObjectName(QStringLiteral("summaryText"));
    l->addWidget(text);
    if (!m_meeting.segments.isEmpty()) {
        const bool running = m_app->isSummarizingMeetingID() && *m_app->isSummarizingMeetingID() == m_meeting.id;
        auto *row = new QHBoxLayout;
        row->setSpacing(5);
        if (running)
            row->addWidget(new Spinner(TalvikTheme::brand, content));
        auto *button = new FlatButton(running ? QStringLiteral("요약 생성 중...")
                                              : QStringLiteral("로컬 LLM으로 요약 · 액션 갱신"),
                                      content);
        button->setObjectName(QStringLiteral("regenerateSummaryButton"));
        button->setFont(TalvikTheme::font(11, QFont::Medium));
        button->setColors(TalvikTheme::brand);
        button->setCentered(false);
        if (!running)
            button->setSymbol(QStringLiteral("sparkles"), 11);
        button->setSpacing(5);
        button->setEnabled(!running);
        const QString id = m_meeting.id;
        // The handler captures the app and the id by value and has the app as its context, so it
        // does not depend on the inspector or on the meeting shown later.
        connect(button, &QAbstractButton::clicked, m_app, [app = m_app, id] { app->generateAISummary(id); });
        row->addWidget(button);
        row->addStretch(1);
        l->addLayout(row);
    }
    return card(QStringLiteral("핵심 요약"), content, QStringLiteral("summaryCard"));
}

QWidget *MeetingsInspector::decisionsCard()
{
    QVBoxLayout *l = nullptr;
    QWidget *content = column(nullptr, 6, &l);
    for (const QString &d : m_meeting.decisions) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *dot = plainLabel(QStringLiteral("·"), TalvikTheme::font(13), TalvikTheme::brand, content);
        // Aligned to the top, so the dot stays at the first line when the decision wraps.
        row->addWidget(dot, 0, Qt::AlignTop);
        row->addWidget(wrappedLabel(d, TalvikTheme::fontF(12.5), TalvikTheme::ink, content), 1);
        l->addLayout(row);
    }
    return card(QStringLiteral("결정 사항"), content, QStringLiteral("decisionsCard"));
}

// Gives each button of the list its own name, for instance the reminder prefix followed by the
// item's text. replacementFocus() relies on it to find the same button in a rebuilt card.
QString MeetingsInspector::actionButtonName(bool reminder, const QString &item)
{
    return (reminder ? QStringLiteral("미리알림에 추가: ") : QStringLiteral("캘린더에 추가: ")) + item;
}

QWidget *MeetingsInspector::actionsCard()
{
    QVBoxLayout *l = nullptr;
    QWidget *content = column(nullptr, 8, &l);
    const QString meetingTitle = m_meeting.title;
    for (const QString &item : m_meeting.actionItems) {
        QVBoxLayout *bl = nullptr;
        QWidget *block = column(content, 5, &bl);
        block->setObjectName(QStringLiteral("actionItem"));
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        auto *box = new QLabel(block);
        box->setPixmap(Icons::pixmap(QStringLiteral("square"), TalvikTheme::ink3, 11, devicePixelRatioF()));
        box->setContentsMargins(0, 2, 0, 0);
        line->addWidget(box, 0, Qt::AlignTop);
        line->addWidget(wrappedLabel(item, TalvikTheme::fontF(12.5), TalvikTheme::ink, block), 1);
        bl->addLayout(line);
        auto *buttons = new QHBoxLayout;
        // 17 is the box's 11 pixels plus the spacing of 6, which lines the buttons up with the
        // item's text.
        buttons->setContentsMargins(17, 0, 0, 0);
        buttons->setSpacing(6);
        for (int which = 0; which < 2; ++which) {
            auto *b = new FlatButton(which == 0 ? QStringLiteral("미리알림") : QStringLiteral("캘린더"), block);
            b->setObjectName(which == 0 ? QStringLiteral("reminderButton") : QStringLiteral("calendarButton"));
            // The pair repeats for every item: the name says which one.
            b->setAccessibleName(actionButtonName(which == 0, item));
            b->setFont(TalvikTheme::fontF(10.5, QFont::Medium));
            b->setColors(TalvikTheme::ink2, TalvikTheme::canvasBg, TalvikTheme::line);
            b->setRadius(5);
            b->setPadding(7, 3);
            // Item and title are captured as they were when the card was built; a change to either
            // alters the signature and brings new buttons.
            connect(b, &QAbstractButton::clicked, m_app, [app = m_app, item, meetingTitle, which] {
                if (which == 0)
                    app->addActionToReminders(item, meetingTitle);
                else
                    app->addActionToCalendar(item, meetingTitle);
            });
            buttons->addWidget(b);
        }
        buttons->addStretch(1);
        bl->addLayout(buttons);
        l->addWidget(block);
    }
    return card(QStringLiteral("할 일 · 캘린더 / 미리알림"), content, QStringLiteral("actionsCard"));
}

QWidget *MeetingsInspector::bookmarksCard()
{
    QVBoxLayout *l = nullptr;
    QWidget *content = column(nullptr, 6, &l);
    for (const MeetingBookmark &b : m_meeting.bookmarks) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *time = plainLabel(Formatters::clock(b.time), TalvikTheme::monoFont(11, QFont::Medium), TalvikTheme::ink3,
                                content);
        row->addWidget(time, 0, Qt::AlignTop);
        // A bookmark without a note still gets a row, with a general word in place of the text.
        auto *note = wrappedLabel(b.note.isEmpty() ? QStringLiteral("북마크") : b.note, TalvikTheme::fontF(12.5),
                                  TalvikTheme::ink, content);
        note->setObjectName(QStringLiteral("bookmarkNote"));
        row->addWidget(note, 1);
        l->addLayout(row);
    }
    return card(QStringLiteral("북마크 · 메모"), content, QStringLiteral("bookmarksCard"));
}
