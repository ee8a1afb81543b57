#pragma once

#include <QObject>

class AppState;
class QWidget;

// Makes a widget a drop target for audio and video files: while a drag of
// local files hovers over it, `overlay` covers the widget; on the drop each
// regular file goes to its own import (see FileDropHelper). The target owns
// this object; the overlay is the target's child and is kept at its size.
class FileDropTarget : public QObject {
    Q_OBJECT
public:
    FileDropTarget(QWidget *target, QWidget *overlay, AppState *app);

    bool isTargeted() const { return m_targeted; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setTargeted(bool v);

    QWidget *m_target;
    QWidget *m_overlay;
    AppState *m_app;
    bool m_targeted = false;
};
