#pragma once

#include "services/BarToolsStore.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class AppState;
class QVBoxLayout;

// The pin handle at the top of the rail: a 22 x 4 capsule, brand-coloured
// while the rail is pinned.
class RailPinHandle : public QAbstractButton {
    Q_OBJECT
public:
    explicit RailPinHandle(QWidget *parent = nullptr);
    void setPinned(bool pinned);
    bool pinned() const { return m_pinned; }
    QSize sizeHint() const override { return {38, 14}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_pinned = true;
};

// One tool button of the rail: the tool's symbol in a 38 x 38 square, tinted
// when active or recording, with an optional status dot at its top right.
class RailToolButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Dot { none, danger, brand };
    RailToolButton(EdgeBarTool tool, QWidget *parent = nullptr);
    EdgeBarTool tool() const { return m_tool; }
    void setState(bool active, bool recording, Dot dot);
    bool isActive() const { return m_active; }
    bool isRecordingState() const { return m_recording; }
    Dot dot() const { return m_dot; }
    QString symbol() const;
    QSize sizeHint() const override { return {38, 38}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    EdgeBarTool m_tool;
    bool m_active = false;
    bool m_recording = false;
    Dot m_dot = Dot::none;
};

// The rail's content: the pin handle and one button per shown tool, on a
// light rounded background. Dragging its background moves the rail window.
class EdgeBarRailView : public QWidget {
    Q_OBJECT
public:
    using ToolChanged = std::function<void(std::optional<EdgeBarTool>)>;
    EdgeBarRailView(AppState *app, ToolChanged onToolChanged, QWidget *parent = nullptr);

    RailPinHandle *pinHandle() const { return m_pin; }
    QList<RailToolButton *> toolButtons() const { return m_buttons; }
    RailToolButton *button(EdgeBarTool tool) const;
    // Whether the open tool's popover is off the screen by the window
    // manager's doing (minimised, or hidden with the application inactive):
    // the tool's button then opens it again rather than closing it.
    void setPopoverOffScreen(std::function<bool()> offScreen) { m_popoverOffScreen = std::move(offScreen); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    void rebuildButtons();
    void updateStates();
    void updatePin();

    QPointer<AppState> m_app;
    ToolChanged m_onToolChanged;
    std::function<bool()> m_popoverOffScreen;
    RailPinHandle *m_pin = nullptr;
    QVBoxLayout *m_buttonColumn = nullptr;
    QList<RailToolButton *> m_buttons;
};
