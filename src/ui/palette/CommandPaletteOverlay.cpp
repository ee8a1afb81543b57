#include "ui/palette/CommandPaletteOverlay.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "ui/Announcer.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/ServiceLinks.h"
#include "ui/shell/ShellCommands.h"
#include "ui/shell/SymbolButton.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The search field keeps the focus while the palette is open: Escape closes
// the palette, ↑/↓ move the highlighted row, Return runs it, and the
// application's command keys (Ctrl+K above all, which a line edit would take
// as "delete to end of line") reach the menu commands.
class PaletteSearchField : public QLineEdit {
public:
    std::function<void()> onEscape;
    std::function<void(int)> onMove;
    std::function<void()> onActivate;
    explicit PaletteSearchField(QWidget *parent) : QLineEdit(parent) {}

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::ShortcutOverride) {
            auto *ke = static_cast<QKeyEvent *>(e);
            if (ShellCommands::isCommandKey(ke)) {
                e->ignore();
                return true;
            }
        }
        if (e->type() == QEvent::KeyPress) {
            // Tab would move the focus to the window behind the backdrop.
            const int key = static_cast<QKeyEvent *>(e)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
                e->accept();
                return true;
            }
        }
        return QLineEdit::event(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (e->key() == Qt::Key_Escape && plain) {
            if (onEscape)
                onEscape();
            return;
        }
        if ((e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) && plain) {
            if (onMove)
                onMove(e->key() == Qt::Key_Down ? 1 : -1);
            e->accept();
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            e->accept();
            if (plain && !e->isAutoRepeat() && onActivate)
                onActivate();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

// The "ESC" key cap beside the search field.
class KeyCap : public QLabel {
public:
    explicit KeyCap(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        setFont(TalvikTheme::monoFont(11, QFont::Medium));
        setContentsMargins(6, 3, 6, 3);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, TalvikTheme::ink3);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        Painting::fillRounded(p, QRectF(rect()), 5, TalvikTheme::surface);
        p.end();
        QLabel::paintEvent(e);
    }
};

} // namespace

// One selectable row: icon, title cut off at its end, and an optional hint.
// The whole rectangle takes the click; the highlighted row (moved by the
// arrow keys or the pointer) is drawn on a soft background.
class PaletteRow : public QAbstractButton {
public:
    PaletteRow(const QString &key, const QString &icon, const QString &title, const QString &hint, QWidget *parent)
        : QAbstractButton(parent), m_key(key), m_icon(icon), m_hint(hint)
    {
        setText(title);
        setAccessibleName(title);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    std::function<void(PaletteRow *, QPoint)> onHover;
    QString key() const { return m_key; }
    QString hint() const { return m_hint; }
    bool isHighlighted() const { return m_highlighted; }
    // `tell` false: a row made anew for the entry already highlighted, whose
    // state a screen reader finds when it asks but is not told again.
    void setHighlighted(bool on, bool tell = true)
    {
        if (m_highlighted == on)
            return;
        m_highlighted = on;
        update();
        if (!tell)
            return;
        // Told as a list view tells its current item, the selection first:
        // the row selected (or no longer), the list's selection changed,
        // then the row as the object a screen reader follows, while the
        // field keeps the keys.
        QAccessibleEvent selection(this, on ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
        QAccessible::updateAccessibility(&selection);
        if (on && parentWidget()) {
            QAccessibleEvent within(parentWidget(), QAccessible::SelectionWithin);
            QAccessible::updateAccessibility(&within);
        }
        QAccessible::State changed;
        changed.selected = true;
        changed.focused = true;
        QAccessibleStateChangeEvent state(this, changed);
        QAccessible::updateAccessibility(&state);
        if (on) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
    void setTitle(const QString &title)
    {
        if (text() == title)
            return;
        setText(title);
        setAccessibleName(title);
        update();
    }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(TalvikTheme::font(13, QFont::Medium));
        return {200, std::max(fm.height(), 18) + 16};
    }

protected:
    void enterEvent(QEnterEvent *e) override
    {
        if (onHover)
            onHover(this, e->globalPosition().toPoint());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (m_highlighted) {
            p.setRenderHint(QPainter::Antialiasing);
            Painting::fillRounded(p, QRectF(rect()), 8, TalvikTheme::surface);
        }
        int x = 10;
        const int h = height();
        const QPixmap pm = Icons::pixmap(m_icon, TalvikTheme::ink2, symbolPx(13), devicePixelRatioF());
        if (!pm.isNull()) {
            const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
            p.drawPixmap(QPointF(x + (18 - s.width()) / 2, (h - s.height()) / 2), pm);
        }
        x += 18 + 10;
        int right = width() - 10;
        if (!m_hint.isEmpty()) {
            const QFont hf = TalvikTheme::font(11, QFont::Medium);
            const int hw = QFontMetrics(hf).horizontalAdvance(m_hint);
            p.setFont(hf);
            p.setPen(TalvikTheme::ink3);
            p.drawText(QRect(right - hw, 0, hw, h), Qt::AlignVCenter | Qt::AlignRight, m_hint);
            right -= hw + 10;
        }
        const QFont tf = TalvikTheme::font(13, QFont::Medium);
        p.setFont(tf);
        p.setPen(TalvikTheme::ink);
        const QString shown = QFontMetrics(tf).elidedText(text(), Qt::ElideRight, std::max(0, right - x));
        p.drawText(QRect(x, 0, std::max(0, right - x), h), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    QString m_key;
    QString m_icon;
    QString m_hint;
    bool m_highlighted = false;
};

namespace {

// A row as a screen reader meets it: an item of the results list, selected
// and followed while highlighted.
class PaletteRowAccessible : public QAccessibleWidget {
public:
    explicit PaletteRowAccessible(PaletteRow *row) : QAccessibleWidget(row, QAccessible::ListItem)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }
    PaletteRow *row() const { return static_cast<PaletteRow *>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return row()->hint();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.focusable = true;
        s.selected = row()->isHighlighted();
        s.focused = row()->isHighlighted();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && row()->isEnabled())
            row()->click();
    }
};

QAccessibleInterface *paletteFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("QAbstractButton")) {
        if (auto *row = dynamic_cast<PaletteRow *>(object))
            return new PaletteRowAccessible(row);
    } else if (className == QLatin1String("QWidget") &&
               object->objectName() == QLatin1String("palette.resultsBody")) {
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::List);
    }
    return nullptr;
}

class PaletteCard : public RoundedPanel {
public:
    explicit PaletteCard(QWidget *parent) : RoundedPanel(16, TalvikTheme::canvasBg, parent)
    {
        setObjectName(QStringLiteral("paletteCard"));
        setBorder(TalvikTheme::line);
    }

protected:
    // Clicks on the card outside its rows do nothing.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
};

QString foldForSearch(const QString &s)
{
    return s.normalized(QString::NormalizationForm_C).toLower();
}

} // namespace

QList<qsizetype> CommandPaletteOverlay::matchingMeetings(const QList<MeetingRecord> &meetings, const QString &query)
{
    QList<qsizetype> out;
    const QString q = foldForSearch(query.trimmed());
    for (qsizetype i = 0; i < meetings.size(); ++i) {
        const MeetingRecord &m = meetings[i];
        if (q.isEmpty() || foldForSearch(m.title).contains(q)) {
            out.append(i);
            continue;
        }
        for (const TranscriptSegment &seg : m.segments) {
            if (foldForSearch(seg.text).contains(q)) {
                out.append(i);
                break;
            }
        }
    }
    return out;
}

CommandPaletteOverlay::CommandPaletteOverlay(AppState *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_lastPointer(QCursor::pos()), m_returnFocus(QApplication::focusWidget())
{
    setObjectName(QStringLiteral("CommandPaletteOverlay"));
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(paletteFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    m_card = new PaletteCard(this);
    m_card->setFixedWidth(540);
    // The card's shadow is painted by the overlay (paintEvent): a shadow
    // effect on the card would nest with the overlay's fade.
    auto *col = new QVBoxLayout(m_card);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *searchRow = new QWidget(m_card);
    auto *sr = new QHBoxLayout(searchRow);
    sr->setContentsMargins(16, 14, 16, 14);
    sr->setSpacing(10);
    auto *glass = new QLabel(searchRow);
    glass->setPixmap(Icons::pixmap(QStringLiteral("magnifyingglass"), TalvikTheme::ink3, symbolPx(14), devicePixelRatioF()));
    sr->addWidget(glass);
    auto *field = new PaletteSearchField(searchRow);
    field->setObjectName(QStringLiteral("palette.search"));
    field->setFrame(false);
    field->setFont(TalvikTheme::font(14));
    field->setPlaceholderText(QStringLiteral("회의록 검색 또는 빠른 작업 실행..."));
    field->setAccessibleName(QStringLiteral("명령 검색"));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette fp = field->palette();
    fp.setColor(QPalette::Base, TalvikTheme::canvasBg);
    field->setPalette(fp);
    field->onEscape = [this] { close(); };
    field->onMove = [this](int delta) { moveHighlight(delta); };
    field->onActivate = [this] { activateHighlighted(); };
    m_search = field;
    sr->addWidget(field, 1);
    sr->addWidget(new KeyCap(QStringLiteral("ESC"), searchRow));
    col->addWidget(searchRow);

    auto *divider = new QWidget(m_card);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, TalvikTheme::line);
    divider->setPalette(dp);
    col->addWidget(divider);

    m_scroll = new QScrollArea(m_card);
    m_scroll->setObjectName(QStringLiteral("palette.results"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 12px 0; }"
        "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
                                .arg(TalvikTheme::line.name()));
    m_results = new QWidget;
    m_results->setObjectName(QStringLiteral("palette.resultsBody"));
    m_results->setAccessibleName(QStringLiteral("검색 결과"));
    m_resultsLayout = new QVBoxLayout(m_results);
    m_resultsLayout->setContentsMargins(10, 10, 10, 10);
    m_resultsLayout->setSpacing(4);
    m_scroll->setWidget(m_results);
    m_results->setAutoFillBackground(false); // the card's rounded corners show through
    col->addWidget(m_scroll);

    connect(m_search, &QLineEdit::textChanged, this, &CommandPaletteOverlay::rebuildResults);
    connect(app, &AppState::meetingsChanged, this, &CommandPaletteOverlay::rebuildResults);
    connect(app, &AppState::meetingChanged, this, &CommandPaletteOverlay::rebuildResults);
    // The quick actions' titles follow the recorder and the engine while open.
    ServiceLinks::onRecorderChanged(app, this, [this] { refreshQuickTitles(); });
    ServiceLinks::onActiveEngineChanged(app, this, [this] { refreshQuickTitles(); });
    // Closed by Escape, a row, Ctrl+K or the backdrop: after the shell let
    // go of the palette, the focus goes back where the palette was opened.
    connect(app, &AppState::showCommandPaletteChanged, this, [this] {
        if (!m_app->showCommandPalette())
            returnFocus();
    });
    rebuildResults();
}

void CommandPaletteOverlay::returnFocus()
{
    // Only from the palette or the place the shell parked it; focus that a
    // command moved on purpose stays.
    QWidget *now = QApplication::focusWidget();
    if (now && now != parentWidget() && !isAncestorOf(now))
        return;
    QWidget *back = m_returnFocus;
    const bool canReturn = back && !isAncestorOf(back) && back->isVisible() && back->isEnabled();
    if (m_viewChosen || !canReturn) {
        // The view the row showed, or the view in place of a control that
        // went meanwhile, rather than the unnamed place the shell parked it.
        Q_EMIT viewChosen(m_outcome);
        return;
    }
    back->setFocus(Qt::OtherFocusReason);
    Announcer::say(back, m_outcome);
}

void CommandPaletteOverlay::focusSearch()
{
    m_search->setFocus(Qt::OtherFocusReason);
}

void CommandPaletteOverlay::close()
{
    m_app->setShowCommandPalette(false);
}

void CommandPaletteOverlay::addSection(const QString &title)
{
    QLabel *l = plainLabel(title, TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, m_results);
    l->setObjectName(QStringLiteral("palette.section"));
    l->setContentsMargins(10, 8, 10, 2);
    m_resultsLayout->addWidget(l);
    l->show(); // counted by the layout's size at once
}

void CommandPaletteOverlay::addRow(const QString &key, const QString &icon, const QString &title,
                                   const QString &hint, std::function<void()> action)
{
    auto *row = new PaletteRow(key, icon, title, hint, m_results);
    row->setObjectName(key.startsWith(QLatin1String("meeting:")) ? QStringLiteral("palette.meeting") : key);
    connect(row, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    row->onHover = [this](PaletteRow *r, QPoint at) { hoverRow(r, at); };
    m_resultsLayout->addWidget(row);
    m_rows.append(row);
    row->show();
}

QString CommandPaletteOverlay::recordTitle() const
{
    return ServiceLinks::recorderState(m_app).isRecording ? QStringLiteral("녹음 종료하고 받아쓰기")
                                                          : QStringLiteral("새 회의 녹음 시작");
}

QString CommandPaletteOverlay::modelHubTitle() const
{
    const auto engine = ServiceLinks::activeEngine(m_app);
    return QStringLiteral("Model Hub 열기 (현재: ") + (engine ? engine->name : QString()) + QStringLiteral(")");
}

void CommandPaletteOverlay::refreshQuickTitles()
{
    for (PaletteRow *row : std::as_const(m_rows)) {
        if (row->key() == QLatin1String("palette.record"))
            row->setTitle(recordTitle());
        else if (row->key() == QLatin1String("palette.models"))
            row->setTitle(modelHubTitle());
    }
}

void CommandPaletteOverlay::rebuildResults()
{
    m_rows.clear();
    while (QLayoutItem *item = m_resultsLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    AppState *app = m_app;
    addSection(QStringLiteral("빠른 작업"));
    addRow(QStringLiteral("palette.record"), QStringLiteral("mic"), recordTitle(), QStringLiteral("Ctrl+R"), [this, app] {
        // A recording that starts is said by the window once it runs.
        const bool stopping = ServiceLinks::recorderState(app).isRecording;
        if (stopping)
            m_outcome = QStringLiteral("녹음을 마쳤습니다");
        close();
        if (stopping)
            app->stopRecording();
        else
            app->startNewRecording();
    });
    addRow(QStringLiteral("palette.models"), QStringLiteral("cpu"), modelHubTitle(), QStringLiteral("Ctrl+Shift+M"),
           [this, app] {
               m_outcome = QStringLiteral("Model Hub를 열었습니다");
               m_viewChosen = app->activeSpace() != WorkspaceSpace::models;
               app->setActiveSpace(WorkspaceSpace::models);
               close();
           });
    addRow(QStringLiteral("palette.sample"), QStringLiteral("doc.badge.plus"), QStringLiteral("샘플 회의록 불러오기"),
           QString(), [this, app] {
               m_viewChosen = true;
               m_outcome = QStringLiteral("샘플 회의록을 불러왔습니다");
               app->loadDemoMeeting();
               app->setActiveSpace(WorkspaceSpace::meetings);
               close();
           });

    const QList<MeetingRecord> &meetings = app->meetings();
    const QList<qsizetype> matches = matchingMeetings(meetings, m_search->text());
    if (!matches.isEmpty()) {
        addSection(QStringLiteral("회의록 (") + QString::number(matches.size()) + QStringLiteral(")"));
        for (qsizetype k = 0; k < matches.size() && k < maxMeetingRows; ++k) {
            const MeetingRecord &m = meetings[matches[k]];
            const QString id = m.id;
            addRow(QStringLiteral("meeting:") + id, QStringLiteral("waveform"), m.title,
                   Formatters::shortDuration(m.duration), [this, app, id, title = m.title] {
                       m_outcome = QStringLiteral("회의록을 열었습니다: ") + title;
                       m_viewChosen = app->activeSpace() != WorkspaceSpace::meetings
                                      || app->selectedMeetingID() != std::optional<QString>(id);
                       app->setSelectedMeetingID(id);
                       app->setActiveSpace(WorkspaceSpace::meetings);
                       close();
                   });
        }
    }
    m_resultsLayout->addStretch(1);

    // The highlight stays on the same entry while it is listed.
    int current = -1;
    for (int i = 0; i < m_rows.size() && current < 0 && !m_highlightKey.isEmpty(); ++i) {
        if (m_rows[i]->key() == m_highlightKey)
            current = i;
    }
    m_current = -1;
    setHighlighted(current, false);

    // As high as the content, at most 340 px.
    m_resultsLayout->invalidate();
    const int contentH = m_resultsLayout->sizeHint().height();
    m_scroll->setFixedHeight(std::min(340, contentH));
    m_card->adjustSize();
    placeCard();
}

void CommandPaletteOverlay::setHighlighted(int index, bool tell)
{
    if (index < -1 || index >= m_rows.size())
        index = -1;
    // A key that leaves the highlight where it is (↓ on the last row, held
    // and repeated) tells nothing.
    if (index == m_current)
        return;
    if (m_current >= 0 && m_current < m_rows.size())
        m_rows[m_current]->setHighlighted(false, tell);
    m_current = index;
    if (index < 0) {
        m_highlightKey.clear();
        return;
    }
    m_rows[index]->setHighlighted(true, tell);
    m_highlightKey = m_rows[index]->key();
    m_scroll->ensureWidgetVisible(m_rows[index], 0, 4);
}

void CommandPaletteOverlay::hoverRow(PaletteRow *row, QPoint at)
{
    // A row appearing under a resting pointer (at opening, or as the results
    // change) is not chosen: only a pointer that moved since it was last
    // seen moves the highlight, so the row Return runs is the one last told.
    if (at == m_lastPointer)
        return;
    m_lastPointer = at;
    setHighlighted(int(m_rows.indexOf(row)));
}

void CommandPaletteOverlay::moveHighlight(int delta)
{
    if (m_rows.isEmpty())
        return;
    int next = m_current < 0 ? (delta > 0 ? 0 : int(m_rows.size()) - 1) : m_current + delta;
    next = std::clamp(next, 0, int(m_rows.size()) - 1);
    setHighlighted(next);
}

void CommandPaletteOverlay::activateHighlighted()
{
    if (m_current >= 0 && m_current < m_rows.size()) {
        m_rows[m_current]->click();
        return;
    }
    // No row is highlighted until an arrow key or the pointer marks one:
    // Return runs nothing, and says why.
    Announcer::say(m_search, QStringLiteral("선택한 항목이 없어 실행하지 않았습니다. 아래 화살표로 항목을 고르세요."));
}

QAbstractButton *CommandPaletteOverlay::highlightedRow() const
{
    return m_current >= 0 && m_current < m_rows.size() ? m_rows[m_current] : nullptr;
}

void CommandPaletteOverlay::placeCard()
{
    const QSize s = m_card->sizeHint().expandedTo(QSize(540, 0));
    const int blockH = s.height() + 80;
    m_card->setGeometry((width() - 540) / 2, (height() - blockH) / 2, 540, s.height());
    update(); // the shadow follows the card
}

void CommandPaletteOverlay::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    placeCard();
}

void CommandPaletteOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), TalvikTheme::shade(0.22));
    // Soft shadow under the card: black at 14 %, blurred about 28 px, 12 px down.
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_card->geometry()).translated(0, 12);
    const int steps = 10;
    for (int i = steps; i >= 1; --i) {
        const qreal spread = 28.0 * i / steps;
        const QColor c = TalvikTheme::shade(0.14 / steps * 1.6 * (1.0 - qreal(i - 1) / steps));
        Painting::fillRounded(p, card.adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2), 16 + spread / 2, c);
    }
}

void CommandPaletteOverlay::mousePressEvent(QMouseEvent *e)
{
    // A click on the backdrop, outside the card.
    if (e->button() == Qt::LeftButton && !m_card->geometry().contains(e->position().toPoint()))
        close();
    e->accept();
}
