#pragma once

#include <QStyledItemDelegate>

class MeetingListModel;

// Paints one meeting row: status mark, title, date and length, failure tag;
// a rounded surface behind the selected row.
class MeetingRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MeetingRowDelegate(MeetingListModel *model, QObject *parent = nullptr);

    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &opt, const QModelIndex &index) const override;

    static constexpr int rowSpacing = 4;

private:
    MeetingListModel *m_model;
};
