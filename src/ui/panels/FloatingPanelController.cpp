#include "ui/panels/FloatingPanelController.h"

#include "app/AppState.h"
#include "ui/FloatingWindows.h"
#include "ui/panels/FloatingPanel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

FloatingPanelController::FloatingPanelController(const QSize &size, const QString &title, const QString &objectName)
    : m_size(size), m_title(title), m_objectName(objectName)
{
}

FloatingPanelController::~FloatingPanelController()
{
    // At the process's end the application object is gone before this
    // (static) controller; a widget must not be deleted then.
    if (QCoreApplication::instance())
        delete m_panel.data();
}

bool FloatingPanelController::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

std::optional<QRect> FloatingPanelController::availableArea()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return FloatingWindows::availableArea(screen);
}

void FloatingPanelController::toggle(AppState *app)
{
    if (!app)
        return;
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    // The process has one application state, so the panel made for it is
    // kept; should that state go away (as it does between tests), so does
    // its panel.
    if (m_panel && m_app != app) {
        delete m_panel.data();
        m_panel = nullptr;
    }
    if (!m_panel) {
        m_app = app;
        m_panel = new FloatingPanel(m_size, m_title);
        m_panel->setObjectName(m_objectName);
        m_panel->setContent(createContent(app, m_panel));
        QObject::connect(app, &QObject::destroyed, m_panel.data(), [panel = m_panel] {
            if (QCoreApplication::instance())
                delete panel.data();
        });
        m_panel->onPressed = [this] { m_pressed = true; };
        m_panel->onMoved = [this] {
            if (m_pressed && m_panel->pos() != m_placedAt)
                m_atPlacement = false;
        };
        // The controller outlives its panel.
        FloatingWindows::add(m_panel, [this] { refit(); });
    }
    const std::optional<QRect> area = m_areaForTesting ? m_areaForTesting() : availableArea();
    if (!area)
        return;
    m_placedAt = placement(*area, m_panel->size());
    m_atPlacement = true;
    m_pressed = false;
    m_panel->present(m_placedAt, focusTarget());
}

void FloatingPanelController::refit()
{
    if (!m_panel || !m_panel->isVisible())
        return;
    QPoint target;
    if (m_atPlacement) {
        const std::optional<QRect> area = m_areaForTesting ? m_areaForTesting() : availableArea();
        if (!area)
            return;
        target = placement(*area, m_panel->size());
        m_placedAt = target;
    } else {
        const QRect geometry = m_panel->frameGeometry();
        target = FloatingWindows::keptInside(geometry, FloatingWindows::workAreaFor(geometry));
    }
    if (target != m_panel->pos())
        FloatingWindows::moveTo(m_panel, target);
}
