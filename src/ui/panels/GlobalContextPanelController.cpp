#include "ui/panels/GlobalContextPanelController.h"

#include "ui/panels/FloatingPanel.h"
#include "ui/panels/GlobalContextAssistantView.h"
#include "ui/panels/PanelWidgets.h"

GlobalContextPanelController &GlobalContextPanelController::shared()
{
    static GlobalContextPanelController controller;
    return controller;
}

QPoint GlobalContextPanelController::placeFor(const QRect &available, const QSize &size)
{
    const QPointF centre = QRectF(available).center();
    return QPoint(qRound(centre.x() - size.width() / 2.0), qRound(centre.y() - size.height() / 2.0 - 60));
}

FloatingPanel *GlobalContextPanelController::createPanel(AppState *app)
{
    auto *panel = new FloatingPanel(kSize, QStringLiteral("회의 문맥 어시스턴트"));
    panel->setObjectName(QStringLiteral("contextPanel"));
    m_view = new GlobalContextAssistantView(app, panel);
    panel->setContent(m_view);
    return panel;
}

QWidget *GlobalContextPanelController::focusTarget() const
{
    return m_view ? m_view->requestField()->lineEdit() : nullptr;
}
