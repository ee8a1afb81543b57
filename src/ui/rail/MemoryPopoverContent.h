#pragma once

#include "core/MemoryEntry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

class AppState;
class BarToolsStore;
class QLabel;
class QLineEdit;

// The store's memories that match a search, newest first; no cap.
class MemoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SourceRole = Qt::UserRole + 1, IdRole };
    explicit MemoryListModel(BarToolsStore *store, QObject *parent = nullptr);

    void setQuery(const QString &query);
    QString query() const { return m_query; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const MemoryEntry &entry(int row) const;

private:
    void refilter();

    QPointer<BarToolsStore> m_store;
    QString m_query;
    QList<int> m_rows; // indexes into the store's list
};

// Draws a memory as a card: the meeting title above the wrapped text, and
// the "잊기" button at the top right.
class MemoryCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MemoryCardDelegate(QListView *view);

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // Where the forget button of a row drawn in `rowRect` is.
    QRect forgetRect(const QRect &rowRect) const;

Q_SIGNALS:
    void forgetRequested(const QUuid &id);

private:
    int textWidth(int rowWidth) const;

    QListView *m_view;
    mutable QHash<QUuid, QSize> m_sizes;
    mutable int m_sizesWidth = -1;
};

// The memory tool's popover: a search field, the context-panel button and
// the matching memories, each of which can be forgotten.
class MemoryPopoverContent : public QWidget {
    Q_OBJECT
public:
    explicit MemoryPopoverContent(AppState *app, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QListView *list() const { return m_list; }
    MemoryListModel *model() const { return m_model; }
    MemoryCardDelegate *delegate() const { return m_delegate; }
    QLabel *emptyText() const { return m_empty; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void updateEmpty();

    QPointer<AppState> m_app;
    QLineEdit *m_search = nullptr;
    QListView *m_list = nullptr;
    MemoryListModel *m_model = nullptr;
    MemoryCardDelegate *m_delegate = nullptr;
    QLabel *m_empty = nullptr;
};
