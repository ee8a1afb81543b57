#include "ui/palette/CommandPaletteOverlay.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/ServiceLinks.h"
#include "ui/shell/ShellCommands.h"
#include "ui/shell/SymbolButton.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The search field: Escape closes the palette, Return does nothing, and the
// application's command keys (Ctrl+K above all, which a line edit would take
// as "delete to end of line") reach the menu commands.
class PaletteSearchField : public QLineEdit {
public:
    std::function<void()> onEscape;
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
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            if (onEscape)
                onEscape();
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            e->accept();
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

// One selectable row: icon, title cut off at its end, and an optional hint.
// The whole rectangle takes the click; no hover or selection highlight.
class PaletteRow : public QAbstractButton {
public:
    PaletteRow(const QString &icon, const QString &title, const QString &hint, QWidget *parent)
        : QAbstractButton(parent), m_icon(icon), m_hint(hint)
    {
        setText(title);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QString hint() const { return m_hint; }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(TalvikTheme::font(13, QFont::Medium));
        return {200, std::max(fm.height(), 18) + 16};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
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
    QString m_icon;
    QString m_hint;
};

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

CommandPaletteOverlay::CommandPaletteOverlay(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("CommandPaletteOverlay"));

    m_card = new PaletteCard(this);
    m_card->setFixedWidth(540);
    Painting::addShadow(m_card, TalvikTheme::shade(0.14), 28, 0, 12);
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
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette fp = field->palette();
    fp.setColor(QPalette::Base, TalvikTheme::canvasBg);
    field->setPalette(fp);
    field->onEscape = [this] { close(); };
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
    m_resultsLayout = new QVBoxLayout(m_results);
    m_resultsLayout->setContentsMargins(10, 10, 10, 10);
    m_resultsLayout->setSpacing(4);
    m_scroll->setWidget(m_results);
    m_results->setAutoFillBackground(false); // the card's rounded corners show through
    col->addWidget(m_scroll);

    connect(m_search, &QLineEdit::textChanged, this, &CommandPaletteOverlay::rebuildResults);
    connect(app, &AppState::meetingsChanged, this, &CommandPaletteOverlay::rebuildResults);
    rebuildResults();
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

void CommandPaletteOverlay::addRow(const QString &objectName, const QString &icon, const QString &title,
                                   const QString &hint, std::function<void()> action)
{
    auto *row = new PaletteRow(icon, title, hint, m_results);
    row->setObjectName(objectName);
    connect(row, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    m_resultsLayout->addWidget(row);
    row->show();
}

void CommandPaletteOverlay::rebuildResults()
{
    while (QLayoutItem *item = m_resultsLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    AppState *app = m_app;
    addSection(QStringLiteral("빠른 작업"));
    const bool recording = ServiceLinks::recorderState(app).isRecording;
    addRow(QStringLiteral("palette.record"), QStringLiteral("mic"),
           recording ? QStringLiteral("녹음 종료하고 받아쓰기") : QStringLiteral("새 회의 녹음 시작"),
           QStringLiteral("Ctrl+R"), [this, app] {
               close();
               if (ServiceLinks::recorderState(app).isRecording)
                   app->stopRecording();
               else
                   app->startNewRecording();
           });
    const auto engine = ServiceLinks::activeEngine(app);
    addRow(QStringLiteral("palette.models"), QStringLiteral("cpu"),
           QStringLiteral("Model Hub 열기 (현재: ") + (engine ? engine->name : QString()) + QStringLiteral(")"),
           QStringLiteral("Ctrl+Shift+M"), [this, app] {
               app->setActiveSpace(WorkspaceSpace::models);
               close();
           });
    addRow(QStringLiteral("palette.sample"), QStringLiteral("doc.badge.plus"), QStringLiteral("샘플 회의록 불러오기"),
           QString(), [this, app] {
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
            addRow(QStringLiteral("palette.meeting"), QStringLiteral("waveform"), m.title,
                   Formatters::shortDuration(m.duration), [this, app, id] {
                       app->setSelectedMeetingID(id);
                       app->setActiveSpace(WorkspaceSpace::meetings);
                       close();
                   });
        }
    }
    m_resultsLayout->addStretch(1);

    // As high as the content, at most 340 px.
    m_resultsLayout->invalidate();
    const int contentH = m_resultsLayout->sizeHint().height();
    m_scroll->setFixedHeight(std::min(340, contentH));
    m_card->adjustSize();
    placeCard();
}

void CommandPaletteOverlay::placeCard()
{
    const QSize s = m_card->sizeHint().expandedTo(QSize(540, 0));
    const int blockH = s.height() + 80;
    m_card->setGeometry((width() - 540) / 2, (height() - blockH) / 2, 540, s.height());
}

void CommandPaletteOverlay::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    placeCard();
}

void CommandPaletteOverlay::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), TalvikTheme::shade(0.22));
}

void CommandPaletteOverlay::mousePressEvent(QMouseEvent *e)
{
    // A click on the backdrop, outside the card.
    if (e->button() == Qt::LeftButton && !m_card->geometry().contains(e->position().toPoint()))
        close();
    e->accept();
}
