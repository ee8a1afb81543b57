#pragma once

#include "ui/panels/FloatingPanelController.h"
#include "ui/panels/LiveTranslatePanelView.h"

// The live-translation panel, 460 x 320, its right edge 76 px left of the
// available area's right edge, centred vertically.
class LiveTranslatePanelController : public FloatingPanelController {
public:
    static constexpr QSize kSize{460, 320};

    static LiveTranslatePanelController &shared();

    LiveTranslatePanelView *view() const { return m_view; }
    static QPoint placeFor(const QRect &available, const QSize &size);

protected:
    FloatingPanel *createPanel(AppState *app) override;
    QPoint placement(const QRect &available, const QSize &size) const override { return placeFor(available, size); }
    QWidget *focusTarget() const override;

private:
    QPointer<LiveTranslatePanelView> m_view;
};
