/*
 * Places the live-translation panel in the available area and picks its input line for focus.
 */
#include "ui/panels/LiveTranslatePanelController.h"

#include "ui/panels/PanelWidgets.h"

LiveTranslatePanelController::LiveTranslatePanelController()
    : FloatingPanelControllerOf(kSize, QStringLiteral("실시간 음성 통역"), QStringLiteral("livePanel"))
{
}

LiveTranslatePanelController &LiveTranslatePanelController::shared()
{
    static LiveTranslatePanelController controller;
    return controller;
}

QPoint LiveTranslatePanelController::placeFor(const QRect &available, const QSize &size)
{
    // QRectF keeps the half pixel that QRect::center() drops: with y 0 and height 1080 the centre
    // is 540, and a 320 px panel starts at 380.
    const double centreY = QRectF(available).center().y();
    return QPoint(available.x() + available.width() - size.width() - 76, qRound(centreY - size.height() / 2.0));
}

QWidget *LiveTranslatePanelController::focusTarget() const
{
    return view() ? view()->inputField()->lineEdit() : nullptr;
}
