#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class AppState;
#include "ui/panels/FloatingPanel.h"
class QWidget;

// Owns one floating panel for the life of the process: made on the first
// toggle, then hidden and shown again with the same content view, so what
// the user typed survives hiding. Each showing places the panel anew from
// the primary screen's available area. When a screen or its work area
// changes, a shown panel that is still in its place is placed anew, and one
// the user dragged comes inside the new area. Main thread only.
class FloatingPanelController {
public:
    virtual ~FloatingPanelController();

    // Hides a visible panel; otherwise makes it (the first time) and shows it
    // at its place with the focus in its input field. Without a screen the
    // panel is made but not shown.
    void toggle(AppState *app);

    FloatingPanel *panel() const { return m_panel; }
    bool isVisible() const;

    // The available area of the primary screen, in Qt's top-down coordinates;
    // none without a screen. Tests put their own in its place.
    static std::optional<QRect> availableArea();
    void setAvailableAreaForTesting(std::function<std::optional<QRect>()> area) { m_areaForTesting = std::move(area); }

protected:
    // The panel is `size` large, with `title` as its accessible name and
    // `objectName` as its object name.
    FloatingPanelController(const QSize &size, const QString &title, const QString &objectName);

    // Makes the content view for `app`, a child of `panel`.
    virtual QWidget *createContent(AppState *app, FloatingPanel *panel) = 0;
    // Where the panel's top-left corner goes for this available area.
    virtual QPoint placement(const QRect &available, const QSize &size) const = 0;
    // The field that takes the focus when the panel shows.
    virtual QWidget *focusTarget() const = 0;

private:
    const QSize m_size;
    const QString m_title;
    const QString m_objectName;
    // After a screen or work-area change.
    void refit();

    QPointer<FloatingPanel> m_panel;
    QPointer<AppState> m_app;
    // Where the last showing put the panel, and whether it is still there:
    // until it moves after the user pressed its background (a window manager
    // that moves it for a new screen size leaves it in its place).
    QPoint m_placedAt;
    bool m_atPlacement = false;
    bool m_pressed = false;
    std::function<std::optional<QRect>()> m_areaForTesting;
};

// A controller whose panel holds one content view of type `View`, made as
// `View(app, panel)`.
template <typename View>
class FloatingPanelControllerOf : public FloatingPanelController {
public:
    View *view() const { return m_view; }

protected:
    using FloatingPanelController::FloatingPanelController;

    QWidget *createContent(AppState *app, FloatingPanel *panel) override { return m_view = new View(app, panel); }

private:
    QPointer<View> m_view;
};
