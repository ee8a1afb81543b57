#pragma once

#include "ui/panels/FloatingPanelController.h"
#include "ui/panels/LiveTranslatePanelView.h"

// The live-translation panel, 460 x 320, its right edge 76 px left of the
// available area's right edge, centred vertically.
class LiveTranslatePanelController : public FloatingPanelControllerOf<LiveTranslatePanelView> {
public:
    static constexpr QSize kSize{460, 320};

    LiveTranslatePanelController();
    static LiveTranslatePanelController &shared();

    static QPoint placeFor(const QRect &available, const QSize &size);

protected:
    QPoint placement(const QRect &available, const QSize &size) const override { return placeFor(available, size); }
    QWidget *focusTarget() const override;
};
