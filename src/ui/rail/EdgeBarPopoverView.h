#pragma once

#include "services/BarToolsStore.h"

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

protected:
    void paintEvent(QPaintEvent *) override;

private:
    EdgeBarTool m_tool;
    std::function<void()> m_onClose;
    QPointer<QWidget> m_content;
    FlatButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
};
