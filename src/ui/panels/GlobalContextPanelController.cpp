/*
 * Keeps the one context-draft panel of the process and centres it a little above the middle of the
 * available area.
 */
#include "ui/panels/GlobalContextPanelController.h"

#include "ui/panels/PanelWidgets.h"

GlobalContextPanelController::GlobalContextPanelController()
    : FloatingPanelControllerOf(kSize, QStringLiteral("회의 문맥 어시스턴트"), QStringLiteral("contextPanel"))
{
}

GlobalContextPanelController &GlobalContextPanelController::shared()
{
    static GlobalContextPanelController controller;
    return controller;
}

QPoint GlobalContextPanelController::placeFor(const QRect &available, const QSize &size)
{
    // With an area of 1920×1080 at 0,0 and a 600×400 panel the corner lands at 660,280.
    const QPointF centre = QRectF(available).center();
    return QPoint(qRound(centre.x() - size.width() / 2.0), qRound(centre.y() - size.height() / 2.0 - 60));
}

QWidget *GlobalContextPanelController::focusTarget() const
{
    return view() ? view()->requestField()->lineEdit() : nullptr;
}
