#pragma once

#include "ui/panels/FloatingPanelController.h"

#include "ui/panels/GlobalContextAssistantView.h"

// The context-draft panel, 520 x 340, centred horizontally and 60 px above
// the vertical centre of the available area.
class GlobalContextPanelController : public FloatingPanelController {
public:
    static constexpr QSize kSize{520, 340};

    static GlobalContextPanelController &shared();

    GlobalContextAssistantView *view() const { return m_view; }
    static QPoint placeFor(const QRect &available, const QSize &size);

protected:
    FloatingPanel *createPanel(AppState *app) override;
    QPoint placement(const QRect &available, const QSize &size) const override { return placeFor(available, size); }
    QWidget *focusTarget() const override;

private:
    QPointer<GlobalContextAssistantView> m_view;
};
