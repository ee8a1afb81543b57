#include "ui/panels/LiveTranslatePanelController.h"

#include "ui/panels/FloatingPanel.h"
#include "ui/panels/PanelWidgets.h"

LiveTranslatePanelController &LiveTranslatePanelController::shared()
{
    static LiveTranslatePanelController controller;
    return controller;
}

QPoint LiveTranslatePanelController::placeFor(const QRect &available, const QSize &size)
{
    const double centreY = QRectF(available).center().y();
    return QPoint(available.x() + available.width() - size.width() - 76, qRound(centreY - size.height() / 2.0));
}

FloatingPanel *LiveTranslatePanelController::createPanel(AppState *app)
{
    auto *panel = new FloatingPanel(kSize, QStringLiteral("실시간 음성 통역"));
    panel->setObjectName(QStringLiteral("livePanel"));
    m_view = new LiveTranslatePanelView(app, panel);
    panel->setContent(m_view);
    return panel;
}

QWidget *LiveTranslatePanelController::focusTarget() const
{
    return m_view ? m_view->inputField()->lineEdit() : nullptr;
}
