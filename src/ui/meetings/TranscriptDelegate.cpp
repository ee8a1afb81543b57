/*
 * Measures, draws and hit-tests one transcript row. sizeHint lays the text out once per row and
 * width and keeps the height in m_heights; paint lays it out again through the same layoutText, so
 * both break lines by the same rules. timestampRect serves paint and editorEvent alike, so a click
 * is tested against the place where the time was drawn. sizeHint, timestampRect and paint each
 * work out the header height in the same way, so a change to one belongs in all three.
 */
#include "ui/meetings/TranscriptDelegate.h"

#include "core/Formatters.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/TranscriptModel.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

static constexpr int kHeaderGap = 4;
static constexpr qreal kExtraLineSpacing = 4;

TranscriptDelegate::TranscriptDelegate(TranscriptModel *model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model), m_speakerFont(TalvikTheme::font(12, QFont::DemiBold)),
      m_timeFont(TalvikTheme::monoFont(11)), m_textFont(TalvikTheme::font(14))
{
    // The cache key holds the row and the width but not the text, so without this new segments
    // would get the heights of the old ones.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_heights.clear(); });
}

int TranscriptDelegate::topInset(const QModelIndex &index) const
{
    return index.row() == 0 ? padding : 0;
}

int TranscriptDelegate::bottomInset(const QModelIndex &index) const
{
    // The last row ends with 24 px of padding, the others with 14 px before the next row. A sole
    // row has the padding above and below.
    return index.row() == m_model->rowCount() - 1 ? padding : rowSpacing;
}

static void layoutText(QTextLayout &layout, int width)
{
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    qreal y = 0;
    const QFontMetricsF fm(layout.font());
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += fm.height() + kExtraLineSpacing;
    }
    layout.endLayout();
}

int TranscriptDelegate::textHeight(const QString &text, int width) const
{
    QTextLayout layout(text, m_textFont);
    layoutText(layout, std::max(width, 10));
    const int lines = std::max(1, layout.lineCount());
    const QFontMetricsF fm(m_textFont);
    // The extra spacing lies between lines, not after the last one: three lines of 20 px give 3 *
    // 20 + 2 * 4 = 68.
    return int(std::ceil(lines * fm.height() + (lines - 1) * kExtraLineSpacing));
}

QSize TranscriptDelegate::sizeHint(const QStyleOptionViewItem &opt, const QModelIndex &index) const
{
    const int width = opt.rect.width() > 0 ? opt.rect.width()
                      : opt.widget ? static_cast<const QAbstractItemView *>(opt.widget)->viewport()->width()
                                   : 600;
    const int textWidth = width - 2 * padding;
    // The row fills the high 32 bits and the text width the low ones; the quint32 cast keeps a
    // negative width from spilling into the row. Row 2 in a 600 px view is stored under row 2 and
    // width 552.
    const quint64 key = (quint64(quint32(index.row())) << 32) | quint32(textWidth);
    auto it = m_heights.constFind(key);
    int th;
    if (it != m_heights.constEnd()) {
        th = *it;
    } else {
        th = textHeight(m_model->segmentAt(index.row()).text, textWidth);
        m_heights.insert(key, th);
    }
    const int header = std::max(QFontMetrics(m_speakerFont).height(), QFontMetrics(m_timeFont).height());
    return {width, topInset(index) + header + kHeaderGap + th + bottomInset(index)};
}

QRect TranscriptDelegate::timestampRect(const QRect &rowRect, const QModelIndex &index) const
{
    const TranscriptSegment &s = m_model->segmentAt(index.row());
    const QFontMetrics sfm(m_speakerFont);
    const QFontMetrics tfm(m_timeFont);
    const int header = std::max(sfm.height(), tfm.height());
    // The 2 and the 8 repeat what paint adds to the speaker's box and after it: a 40 px name in a
    // row at x 0 puts the time at 24 + 40 + 2 + 8 = 74.
    const int x = rowRect.left() + padding + (s.speaker.isEmpty() ? 0 : sfm.horizontalAdvance(s.speaker) + 2 + 8);
    return {x, rowRect.top() + topInset(index), tfm.horizontalAdvance(Formatters::clock(s.start)) + 2, header};
}

void TranscriptDelegate::paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const
{
    const TranscriptSegment &s = m_model->segmentAt(index.row());
    p->save();
    const QRect r = opt.rect;
    if (opt.state & QStyle::State_Selected) {
        // The highlight reaches 8 px beyond the text at the sides and 4 px above and below the
        // content, so in a middle row it starts 4 px above the row's own rectangle, in the spacing
        // of the row before.
        QRect sel = r.adjusted(padding - 8, topInset(index) - 4, -(padding - 8), -bottomInset(index) + 4);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(TalvikTheme::brandSoft);
        p->drawRoundedRect(sel, 6, 6);
    }
    const QFontMetrics sfm(m_speakerFont);
    const QFontMetrics tfm(m_timeFont);
    const int header = std::max(sfm.height(), tfm.height());
    const int top = r.top() + topInset(index);
    int x = r.left() + padding;
    if (!s.speaker.isEmpty()) {
        p->setFont(m_speakerFont);
        p->setPen(TalvikTheme::brand);
        const int w = std::min(sfm.horizontalAdvance(s.speaker) + 2, r.width() - 2 * padding);
        p->drawText(QRect(x, top, w, header), Qt::AlignLeft | Qt::AlignVCenter,
                    sfm.elidedText(s.speaker, Qt::ElideRight, w));
        x += w + 8;
    }
    p->setFont(m_timeFont);
    p->setPen(TalvikTheme::ink3);
    p->drawText(timestampRect(r, index), Qt::AlignLeft | Qt::AlignVCenter, Formatters::clock(s.start));

    QTextLayout layout(s.text, m_textFont);
    layoutText(layout, r.width() - 2 * padding);
    p->setPen(TalvikTheme::ink);
    layout.draw(p, QPointF(r.left() + padding, top + header + kHeaderGap));
    p->restore();
}

bool TranscriptDelegate::editorEvent(QEvent *e, QAbstractItemModel *, const QStyleOptionViewItem &opt,
                                     const QModelIndex &index)
{
    if (e->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(e);
        if (me->button() == Qt::LeftButton && timestampRect(opt.rect, index).contains(me->position().toPoint())) {
            Q_EMIT timestampClicked(index.row());
            return true;
        }
    }
    return false;
}
