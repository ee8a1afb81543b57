/*
 * Builds the small styled widgets that rail popovers are put together from, and implements a
 * segmented control and a text clamped to a few lines. The builder functions create and style a
 * widget, then hand it over without keeping it. In the segmented control a user's choice arrives
 * through SegmentedChoice's signal at setCurrent, the same method a program calls, and m_current
 * decides whether currentChanged goes out. The clamped text has one source for its lines:
 * measuring, resizing and painting go through linesFor, which runs clamp again after the width or
 * the text has changed.
 */
#include "ui/rail/RailContentParts.h"

#include "ui/FlatButton.h"
#include "ui/Painting.h"
#include "ui/RoundedPanel.h"
#include "ui/SegmentedChoice.h"
#include "ui/TalvikTheme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace RailContentParts {

// The panel owns the column layout. `content` may be nullptr when the caller has nothing to add
// yet; the layout is then still reachable as the panel's layout().
QWidget *card(int margin, int spacing, QBoxLayout **content, QWidget *parent, qreal radius)
{
    auto *panel = new RoundedPanel(radius, TalvikTheme::surface, parent);
    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(margin, margin, margin, margin);
    col->setSpacing(spacing);
    if (content)
        *content = col;
    return panel;
}

FlatButton *textButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *b = new FlatButton(text, parent);
    b->setAccessibleName(text);
    b->setFont(font);
    b->setForeground(color);
    b->setPadding(6);
    b->setButtonHeight(22);
    b->setRadius(5);
    return b;
}

QLineEdit *field(const QString &placeholder, const QString &accessibleName, double fontPx, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(accessibleName);
    edit->setFont(TalvikTheme::fontF(fontPx));
    edit->setClearButtonEnabled(false);
    // On focus the border grows by 1 px and the padding shrinks by 1 px, so the text does not
    // jump: 1 + 4 = 2 + 3 above and below, 1 + 6 = 2 + 5 at the sides.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 6px;"
                                       " padding: 4px 6px; color: %3; }"
                                       "QLineEdit:focus { border: 2px solid %4; padding: 3px 5px; }")
                            .arg(TalvikTheme::canvasBg.name(), TalvikTheme::line.name(), TalvikTheme::ink.name(),
                                 TalvikTheme::brand.name()));
    return edit;
}

ReadableLabel *readableText(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new ReadableLabel(parent);
    l->setText(text);
    l->setFont(font);
    // QLabel draws plain text in the WindowText role, so just that role changes in a copy of the
    // palette and the others keep their values.
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    l->setWordWrap(true);
    return l;
}

} // namespace RailContentParts

// ---------------------------------------------------------------- segmented control

namespace {

class Segment : public QAbstractButton {
public:
    Segment(const QString &title, QWidget *parent) : QAbstractButton(parent)
    {
        setText(title);
        setAccessibleName(title);
        // Reached by Tab; a mouse click does not leave a focus ring behind.
        setFocusPolicy(Qt::TabFocus);
        setFont(TalvikTheme::font(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        return QSize(fontMetrics().horizontalAdvance(text()) + 20, 26);
    }
    // The 8 px match what paintEvent takes off before eliding, so a title stays whole down to this
    // width. A 40 px title asks for 60 px, may shrink to 48 px, and still has its 40 px there.
    QSize minimumSizeHint() const override { return QSize(fontMetrics().horizontalAdvance(text()) + 8, 26); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room inside the widget for the 2 px focus stroke, which would otherwise
        // be clipped at the edge.
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            Painting::fillRounded(p, r, 6, TalvikTheme::canvasBg);
            Painting::strokeRounded(p, r, 6, TalvikTheme::line);
        }
        if (hasFocus())
            Painting::strokeRounded(p, r, 6, TalvikTheme::brand, 2);
        p.setPen(isChecked() ? TalvikTheme::ink : TalvikTheme::ink2);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 8));
    }
};

} // namespace

SegmentedControl::SegmentedControl(const QStringList &titles, const QString &accessibleName, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(accessibleName);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    QList<QAbstractButton *> segments;
    for (const QString &title : titles) {
        auto *s = new Segment(title, this);
        segments.append(s);
        row->addWidget(s, 1);
    }
    m_choice = new SegmentedChoice(segments, this);
    // Set before connecting, and m_current already starts at 0, so construction sends no
    // currentChanged.
    m_choice->setCurrent(0);
    connect(m_choice, &SegmentedChoice::chosen, this, &SegmentedControl::setCurrent);
}

void SegmentedControl::setCurrent(int index)
{
    if (index < 0 || index >= m_choice->count())
        return;
    // The buttons are set even for an unchanged index, which keeps them in step with m_current;
    // the signal is for real changes alone.
    m_choice->setCurrent(index);
    if (m_current == index)
        return;
    // Stored before the signal, so a slot that calls current() gets the new index.
    m_current = index;
    Q_EMIT currentChanged(index);
}

QAbstractButton *SegmentedControl::segment(int index) const
{
    return m_choice->button(index);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Painting::fillRounded(p, QRectF(rect()), 8, TalvikTheme::surfaceHover);
}

// ---------------------------------------------------------------- clamped text

namespace {
// Characters laid out per line at most: generous for the narrowest glyphs.
constexpr int kCharsPerLineBudget = 400;
} // namespace

ClampedTextLabel::ClampedTextLabel(int maxLines, const QFont &font, const QColor &color, QWidget *parent)
    : QWidget(parent), m_maxLines(maxLines), m_color(color)
{
    // The widget's own font is used both for measuring in clamp and for drawing in paintEvent, so
    // the line breaks fit what is painted.
    setFont(font);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void ClampedTextLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Screen readers get the start of the text, as far as it is shown.
    setAccessibleName(text.left(kCharsPerLineBudget).simplified());
    // No real width is -1, so the next linesFor lays the new text out. This comes before
    // updateGeometry, which leads the layout to ask for the height again.
    m_cachedWidth = -1;
    updateGeometry();
    update();
}

QStringList ClampedTextLabel::clamp(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList out;
    // Nothing to show gives an empty list; heightForWidth still reserves one line for it.
    if (text.isEmpty() || width <= 0 || maxLines <= 0)
        return out;
    // Only the start that `maxLines` lines can hold is laid out.
    const qsizetype budget = qsizetype(maxLines) * kCharsPerLineBudget;
    QString start = text.left(budget);
    // Text past the last allowed line break cannot show either. With 2 lines, "a\nb\nc" is cut to
    // "a\nb\n", 4 of its 5 characters, so `cut` is true and the result is "a" and "b …" if the
    // width allows.
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < start.size(); ++i) {
        if (start.at(i) == QLatin1Char('\n') && ++breaks == maxLines) {
            start.truncate(i + 1);
            break;
        }
    }
    const bool cut = start.size() < text.size();
    // Each replacement is one character for one, so the length and the offsets of the laid-out
    // lines stay valid for `start`. QTextLayout breaks at the line separator, not at a plain
    // newline.
    start.replace(QLatin1Char('\r'), QLatin1Char(' '));
    start.replace(QLatin1Char('\n'), QChar::LineSeparator);
    start.replace(QLatin1Char('\t'), QLatin1Char(' '));

    QTextLayout layout(start, font);
    QTextOption option;
    // A word longer than the line is broken inside rather than running past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QPair<int, int>> ranges;
    bool more = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The loop asks for one line beyond the limit; if it exists, more text follows, and it is
        // not recorded.
        if (ranges.size() == maxLines) {
            more = true;
            break;
        }
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    if (!more && cut && !ranges.isEmpty())
        more = true;

    const QFontMetrics fm(font);
    for (int i = 0; i < ranges.size(); ++i) {
        QString piece = start.mid(ranges[i].first, ranges[i].second);
        // The separator and trailing spaces belong to the line's range but are not to be drawn.
        while (!piece.isEmpty() && (piece.back() == QChar::LineSeparator || piece.back().isSpace()))
            piece.chop(1);
        if (i == ranges.size() - 1 && more) {
            // The last line shows as much of what follows as fits, then "…".
            QString rest = start.mid(ranges[i].first, kCharsPerLineBudget);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            piece = fm.elidedText(rest, Qt::ElideRight, width);
            // elidedText adds the ellipsis only when the text is too wide. If the rest fits
            // although more was cut off, the ellipsis is added by hand, and the piece is elided
            // again should that make it too wide.
            if (!piece.endsWith(QChar(0x2026))) {
                piece = rest + QChar(0x2026);
                if (fm.horizontalAdvance(piece) > width)
                    piece = fm.elidedText(piece, Qt::ElideRight, width);
            }
        }
        out.append(piece);
    }
    return out;
}

const QStringList &ClampedTextLabel::linesFor(int width) const
{
    if (width != m_cachedWidth) {
        m_cachedLines = clamp(m_text, font(), width, m_maxLines);
        m_cachedWidth = width;
    }
    return m_cachedLines;
}

QStringList ClampedTextLabel::displayedLines() const
{
    return linesFor(width());
}

int ClampedTextLabel::heightForWidth(int width) const
{
    // An empty text keeps the height of one line, so the widget does not collapse.
    const int lines = std::max<qsizetype>(1, linesFor(width).size());
    return lines * fontMetrics().lineSpacing();
}

QSize ClampedTextLabel::sizeHint() const
{
    // Before the first layout there is no width to wrap at, so 300 px stands in.
    const int w = width() > 0 ? width() : 300;
    return QSize(w, heightForWidth(w));
}

QSize ClampedTextLabel::minimumSizeHint() const
{
    return QSize(40, fontMetrics().lineSpacing());
}

void ClampedTextLabel::resizeEvent(QResizeEvent *)
{
    const int before = m_cachedLines.size();
    // The wanted height depends on the number of lines alone, so a resize that leaves the count as
    // it was asks for no new layout.
    if (linesFor(width()).size() != before)
        updateGeometry();
}

void ClampedTextLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_color);
    const QFontMetrics fm = fontMetrics();
    // drawText takes the baseline, not the top, so the first line starts one ascent down.
    int y = fm.ascent();
    for (const QString &line : linesFor(width())) {
        p.drawText(0, y, line);
        y += fm.lineSpacing();
    }
}
