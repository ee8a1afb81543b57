#pragma once

#include <QHash>
#include <QStyledItemDelegate>

class TranscriptModel;

// Paints one transcript segment: the speaker and the timestamp on a header
// line, the text below with extra line spacing. A click on the timestamp
// reports the row.
class TranscriptDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TranscriptDelegate(TranscriptModel *model, QObject *parent = nullptr);

    static constexpr int padding = 24;    // around the column of rows
    static constexpr int rowSpacing = 14; // between rows

    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &opt, const QModelIndex &index) const override;
    bool editorEvent(QEvent *e, QAbstractItemModel *model, const QStyleOptionViewItem &opt,
                     const QModelIndex &index) override;

    // Where the timestamp of a row drawn in `rowRect` sits.
    QRect timestampRect(const QRect &rowRect, const QModelIndex &index) const;
    void clearCache() { m_heights.clear(); }

Q_SIGNALS:
    void timestampClicked(int row);

private:
    int textHeight(const QString &text, int width) const;
    int topInset(const QModelIndex &index) const;
    int bottomInset(const QModelIndex &index) const;

    TranscriptModel *m_model;
    QFont m_speakerFont;
    QFont m_timeFont;
    QFont m_textFont;
    mutable QHash<quint64, int> m_heights; // (row, width) -> text height
};
