#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

class AppState;
class BarToolsStore;
class QLabel;
class QMimeData;
class QVBoxLayout;

// The drop zone of the tray: highlights while a drag that carries local
// files hovers, and hands the dropped files to the tray in the order given.
class TrayDropZone : public QWidget {
    Q_OBJECT
public:
    explicit TrayDropZone(BarToolsStore *store, QWidget *parent = nullptr);
    bool targeted() const { return m_targeted; }

    // The local file URLs a drag carries, in its order; empty when it carries none.
    static QList<QUrl> localFiles(const QMimeData *data);

protected:
    void paintEvent(QPaintEvent *) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    void setTargeted(bool on);

    BarToolsStore *m_store;
    QLabel *m_symbol;
    bool m_targeted = false;
};

// The file tray's popover: the drop zone, then while the tray holds files a
// header with their count and "비우기", and one row per file with "보기".
class TrayPopoverContent : public QWidget {
    Q_OBJECT
public:
    explicit TrayPopoverContent(AppState *app, QWidget *parent = nullptr);
    TrayDropZone *dropZone() const { return m_zone; }

private:
    void refresh();

    AppState *m_app;
    BarToolsStore *m_store;
    TrayDropZone *m_zone;
    QWidget *m_header;
    QLabel *m_count;
    QVBoxLayout *m_rows;
    QList<QWidget *> m_rowWidgets;
};
