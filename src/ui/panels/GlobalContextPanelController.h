#pragma once

#include "ui/panels/FloatingPanelController.h"

#include "ui/panels/GlobalContextAssistantView.h"

// The context-draft panel, 520 x 340, centred horizontally and 60 px above
// the vertical centre of the available area.
class GlobalContextPanelController : public FloatingPanelControllerOf<GlobalContextAssistantView> {
public:
    static constexpr QSize kSize{520, 340};

    GlobalContextPanelController();
    static GlobalContextPanelController &shared();

    static QPoint placeFor(const QRect &available, const QSize &size);

protected:
    QPoint placement(const QRect &available, const QSize &size) const override { return placeFor(available, size); }
    QWidget *focusTarget() const override;
};
