#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>

class FlatButton;

// A floating panel over every application: a parentless, frameless tool
// window that stays on top, shows on every desktop, stays out of the task bar
// and pager and never keeps the process alive or ends it. It is painted in
// the light palette, has its own close button (which only hides it) and moves
// when its background is dragged. The content goes into `setContent`.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(const QSize &size, const QString &accessibleName);

    // Puts the content view under the close button, filling the panel.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    FlatButton *closeButton() const { return m_close; }

    // Moves the panel to `topLeft`, shows it, brings it to the front and gives
    // the keyboard focus to `focusTarget` (when given).
    void present(const QPoint &topLeft, QWidget *focusTarget);

    // Called after the panel moved (by the program, the user or the window
    // manager), and when the left button goes down on its background (where a
    // drag starts).
    std::function<void()> onMoved;
    std::function<void()> onPressed;

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QWidget *m_content = nullptr;
    FlatButton *m_close = nullptr;
    // A drag by hand, where no window manager takes the move.
    bool m_dragging = false;
    QPoint m_dragOffset;
};
