/*
 * Draws a meeting row by hand and tells the view how tall such a row is. Both methods stack the
 * same pieces from top to bottom (padding, title, gap, date line, padding, space between rows), so
 * a change to one has to be made in the other. The record is read from the model by row number and
 * the selected mark through the model's role, so an index must belong to the model given at
 * construction.
 */
#include "ui/meetings/MeetingRowDelegate.h"

#include "core/Formatters.h"
#include "ui/FocusRing.h"
#include "ui/Painting.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/MeetingListModel.h"

#include <QPainter>

static constexpr int kPadX = 10;
static constexpr int kPadY = 8;
static constexpr int kLineGap = 4;

MeetingRowDelegate::MeetingRowDelegate(MeetingListModel *model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

// The title is measured in the selected row's weight whatever the row's state, so the height does
// not change with the selection.
QSize MeetingRowDelegate::sizeHint(const QStyleOptionViewItem &opt, const QModelIndex &) const
{
    const QFontMetrics title(TalvikTheme::font(13, QFont::DemiBold));
    const QFontMetrics meta(TalvikTheme::font(11));
    return {opt.rect.width(), kPadY + title.height() + kLineGap + meta.height() + kPadY + rowSpacing};
}

void MeetingRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const
{
    const MeetingRecord &m = m_model->meetingAt(index.row());
    const bool selected = index.data(MeetingListModel::SelectedRole).toBool();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The last rowSpacing pixels stay unpainted and form the gap to the next row: a row 50 high
    // gets a box 46 high.
    const QRectF box = QRectF(opt.rect).adjusted(0, 0, 0, -rowSpacing);
    if (selected)
        Painting::fillRounded(*p, box, 10, TalvikTheme::surface);
    else if (opt.state & QStyle::State_MouseOver)
        Painting::fillRounded(*p, box, 10, TalvikTheme::lineSoft);

    const QFont titleFont = TalvikTheme::font(13, selected ? QFont::DemiBold : QFont::Medium);
    const QFontMetrics tfm(titleFont);
    qreal x = box.left() + kPadX;
    const qreal right = box.right() - kPadX;
    const qreal titleTop = box.top() + kPadY;
    const qreal titleMid = titleTop + tfm.height() / 2.0;
    if (m.status == MeetingStatus::recording) {
        Painting::fillCircle(*p, QRectF(x, titleMid - 3.5, 7, 7), TalvikTheme::danger);
        // The mark pushes the title to the right by 13 here and by 16 for the arc; the eliding
        // width, right - x, shrinks with it.
        x += 7 + 6;
    } else if (m.status == MeetingStatus::transcribing) {
        // A small still spinner mark; rows are not animated.
        p->setPen(QPen(TalvikTheme::ink3, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise: from twelve o'clock over 270
        // degrees, leaving the top right quarter open.
        p->drawArc(QRectF(x, titleMid - 5, 10, 10), 90 * 16, 270 * 16);
        x += 10 + 6;
    }
    p->setFont(titleFont);
    p->setPen(TalvikTheme::ink);
    p->drawText(QRectF(x, titleTop, right - x, tfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tfm.elidedText(m.title, Qt::ElideRight, int(right - x)));

    const QFont metaFont = TalvikTheme::font(11);
    const QFontMetrics mfm(metaFont);
    const qreal metaTop = titleTop + tfm.height() + kLineGap;
    qreal mx = box.left() + kPadX;
    p->setFont(metaFont);
    p->setPen(TalvikTheme::ink3);
    const QString date = Formatters::shortDate(m.createdAt);
    // Drawing at a point sets the baseline, hence the ascent added to the line's top.
    p->drawText(QPointF(mx, metaTop + mfm.ascent()), date);
    mx += mfm.horizontalAdvance(date) + 6;
    p->drawText(QPointF(mx, metaTop + mfm.ascent()), QStringLiteral("·"));
    mx += mfm.horizontalAdvance(QStringLiteral("·")) + 6;
    p->setFont(TalvikTheme::digitsFont(11));
    p->drawText(QPointF(mx, metaTop + mfm.ascent()), Formatters::shortDuration(m.duration));
    if (m.status == MeetingStatus::failed) {
        const QFont tag = TalvikTheme::font(10, QFont::Medium);
        p->setFont(tag);
        p->setPen(TalvikTheme::danger);
        const QString t = QStringLiteral("실패");
        p->drawText(QRectF(box.left(), metaTop, right - box.left(), mfm.height()), Qt::AlignRight | Qt::AlignVCenter,
                    t);
    }
    if (selected && opt.widget && FocusRing::visible(opt.widget))
        FocusRing::paint(*p, box, 10);
    p->restore();
}
