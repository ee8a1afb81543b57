#pragma once

#include <QStyledItemDelegate>
#include <QUuid>

// Paints one person: the avatar circle with the first letter, the name and,
// when there is one, the company, and the trash symbol at the trailing edge,
// whose click asks for the person's deletion.
class PersonRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kInset = 12;
    static constexpr int kAvatar = 36;

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Where the trash symbol sits in a row of this rectangle.
    static QRect trashRect(const QRect &row);

Q_SIGNALS:
    void deleteRequested(const QUuid &id);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};
