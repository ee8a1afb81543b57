#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class AppState;
#include "ui/panels/FloatingPanel.h"
class QWidget;

// Owns one floating panel for the life of the process: made on the first
// toggle, then hidden and shown again with the same content view, so what
// the user typed survives hiding. Each showing places the panel anew from
// the primary screen's available area. Main thread only.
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
    // Makes the panel with its content view for `app`.
    virtual FloatingPanel *createPanel(AppState *app) = 0;
    // Where the panel's top-left corner goes for this available area.
    virtual QPoint placement(const QRect &available, const QSize &size) const = 0;
    // The field that takes the focus when the panel shows.
    virtual QWidget *focusTarget() const = 0;

private:
    QPointer<FloatingPanel> m_panel;
    QPointer<AppState> m_app;
    std::function<std::optional<QRect>()> m_areaForTesting;
};
