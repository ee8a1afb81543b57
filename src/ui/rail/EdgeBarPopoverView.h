#pragma once

#include "services/BarToolsStore.h"

#include <QBasicTimer>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class FlatButton;
class QScrollArea;

// The frame of every rail popover: a header with the tool's symbol, title
// and close button, a divider and a scrolling column holding the tool's
// content. Always light, whatever the desktop's colours.
class EdgeBarPopoverView : public QWidget {
    Q_OBJECT
public:
    EdgeBarPopoverView(EdgeBarTool tool, AppState *app, std::function<void()> onClose, QWidget *parent = nullptr);

    EdgeBarTool tool() const { return m_tool; }
    // The tool's content; none for a tool whose content is not built.
    QWidget *content() const { return m_content; }
    FlatButton *closeButton() const { return m_close; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Puts the keyboard focus on the content's first text field, else on
    // the frame itself (Tab then reaches the controls in order).
    void takeInitialFocus();

    // How long an opening waits for the popover's window to become active
    // before its name is said where the user is.
    static constexpr int kNameWaitMs = 400;

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
    // Every opening says the tool's name (Announcer).
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void timerEvent(QTimerEvent *e) override;

private:
    void sayName();

    EdgeBarTool m_tool;
    std::function<void()> m_onClose;
    QPointer<QWidget> m_content;
    FlatButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QBasicTimer m_nameWait;
    bool m_nameSaid = false;
};
