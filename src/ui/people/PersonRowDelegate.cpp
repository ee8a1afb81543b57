/*
 * Measures, draws and hit-tests one row of the people list, reading its texts from the index
 * through the `PeopleListModel` roles. `sizeHint` and `paint` use the same fonts and the same 2 px
 * gap, so a change in one needs the same change in the other. `paint` and `editorEvent` both take
 * the trash box from `trashRect`, which keeps the click target where the symbol is drawn. A click
 * there only emits a signal with the person's id; the model is not changed here.
 */
#include "ui/people/PersonRowDelegate.h"

#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/TalvikTheme.h"
#include "ui/people/PeopleListModel.h"
#include "ui/shell/SymbolButton.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
const int kTrashBox = 24;
}

QRect PersonRowDelegate::trashRect(const QRect &row)
{
    // `QRect::right()` is the last pixel inside the row, hence the + 1. In a row 300 px wide
    // starting at 0, the box starts at 299 - 12 - 24 + 1 = 264 and ends at 287, leaving 12 px
    // free.
    return QRect(row.right() - kInset - kTrashBox + 1, row.center().y() - kTrashBox / 2, kTrashBox, kTrashBox);
}

QSize PersonRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics name(TalvikTheme::font(14, QFont::DemiBold));
    const QFontMetrics company(TalvikTheme::font(12));
    int text = name.height();
    if (!index.data(PeopleListModel::CompanyRole).toString().isEmpty())
        text += 2 + company.height();
    // The avatar sets the least height: 2 * 12 + 36 = 60. Text counts only when taller, so lines
    // of 20 and 16 px make 38 with the gap, and a row of 62.
    return {option.rect.width(), 2 * kInset + std::max(kAvatar, text)};
}

void PersonRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    Painting::fillRounded(*p, r, 10, TalvikTheme::surface);
    if (option.state & QStyle::State_HasFocus)
        Painting::strokeRounded(*p, r, 10, TalvikTheme::brand, 1.5);

    // `center()` is a whole pixel, and the 0.5 moves to that pixel's middle. In a row 61 px high
    // the avatar runs from 12.5 to 48.5, with equal margins.
    const QRectF avatar(r.left() + kInset, r.center().y() - kAvatar / 2.0 + 0.5, kAvatar, kAvatar);
    Painting::fillCircle(*p, avatar, TalvikTheme::brandSoft);
    p->setFont(TalvikTheme::font(14, QFont::DemiBold));
    p->setPen(TalvikTheme::brand);
    p->drawText(avatar, Qt::AlignCenter, index.data(PeopleListModel::AvatarRole).toString());

    const QFont nameFont = TalvikTheme::font(14, QFont::DemiBold);
    const QFont companyFont = TalvikTheme::font(12);
    const QFontMetrics nm(nameFont);
    const QFontMetrics cm(companyFont);
    const QString name = index.data(PeopleListModel::NameRole).toString();
    const QString company = index.data(PeopleListModel::CompanyRole).toString();
    const QRect trash = trashRect(r);
    const int textLeft = int(avatar.right()) + 12;
    // In a 300 px row the text starts at 60 and gets 264 - 12 - 60 = 192 px. A row narrower than
    // 108 px would give a negative width, so it stops at 0.
    const int textWidth = std::max(0, trash.left() - 12 - textLeft);
    const int textHeight = nm.height() + (company.isEmpty() ? 0 : 2 + cm.height());
    int y = r.center().y() - textHeight / 2 + 1;
    p->setFont(nameFont);
    p->setPen(TalvikTheme::ink);
    p->drawText(QRect(textLeft, y, textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                nm.elidedText(name, Qt::ElideRight, textWidth));
    if (!company.isEmpty()) {
        y += nm.height() + 2;
        p->setFont(companyFont);
        p->setPen(TalvikTheme::ink2);
        p->drawText(QRect(textLeft, y, textWidth, cm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    cm.elidedText(company, Qt::ElideRight, textWidth));
    }

    const int px = symbolPx(12);
    const QPixmap pm = Icons::pixmap(QStringLiteral("trash"), TalvikTheme::ink3, px, p->device()->devicePixelRatioF());
    p->drawPixmap(QPointF(trash.center().x() - px / 2.0 + 0.5, trash.center().y() - px / 2.0 + 0.5), pm);
    p->restore();
}

bool PersonRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && trashRect(option.rect).contains(me->position().toPoint())) {
            // After the view has finished with this click: the row goes away.
            const QUuid id = index.data(PeopleListModel::IdRole).toUuid();
            // The lambda holds the id, not the index, because an index may no longer be valid when
            // the queued call runs. With `this` as context, the call is dropped if the delegate is
            // destroyed first.
            QMetaObject::invokeMethod(this, [this, id] { Q_EMIT deleteRequested(id); }, Qt::QueuedConnection);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
