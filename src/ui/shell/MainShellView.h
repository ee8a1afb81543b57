#pragma once

#include "ui/palette/CommandPaletteOverlay.h"

#include <QAbstractAnimation>
#include <QPointer>
#include <QWidget>

class AppState;
class SpacesRail;
class StoreSaveBanner;
class ToastCapsule;
class QLabel;
class QVBoxLayout;


// The main window's content: the workspace rail, the collapsible side panel
// and the main area, with the command palette and the toast line above them.
// It holds no state of its own; everything it shows comes from AppState.
class MainShellView : public QWidget {
    Q_OBJECT
public:
    explicit MainShellView(AppState *app, QWidget *parent = nullptr);

    AppState *app() const { return m_app; }
    // The current views, for inspection.
    QWidget *sidePanelView() const { return m_sideView; }
    QWidget *mainAreaView() const { return m_mainView; }
    QWidget *sidePanel() const { return m_panel; }
    CommandPaletteOverlay *palette() const { return m_palette; }
    ToastCapsule *toast() const { return m_toast; }
    StoreSaveBanner *saveBanner() const { return m_saveBanner; }

    QSize minimumSizeHint() const override { return {960, 640}; }

protected:
    void resizeEvent(QResizeEvent *) override;
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *o, QEvent *e) override;
    bool focusNextPrevChild(bool next) override;

private:
    void rebuildWorkspace();
    void rebuildSideView();
    // After a switch: the focus goes to the main area's first control (or
    // the area itself, named after the workspace, when it has none).
    void focusMainArea();
    // Said once a recording runs; the focus to its "종료" from the main area.
    void recordingStarted();
    void applyCollapsed();
    void finishPanelAnimation();
    void applyPalette();
    void applyToast();
    void layoutOverlays();

    AppState *m_app;
    QWidget *m_row = nullptr;
    SpacesRail *m_rail = nullptr;
    QWidget *m_panelClip = nullptr;
    QWidget *m_panel = nullptr;
    QPointer<QAbstractAnimation> m_panelAnim;
    QLabel *m_panelTitle = nullptr;
    QVBoxLayout *m_panelBody = nullptr;
    QWidget *m_main = nullptr;
    QVBoxLayout *m_mainBody = nullptr;
    QPointer<QWidget> m_sideView;
    QWidget *m_panelCollapse = nullptr;
    QPointer<QWidget> m_mainView;
    QPointer<CommandPaletteOverlay> m_palette;
    ToastCapsule *m_toast = nullptr;
    StoreSaveBanner *m_saveBanner = nullptr;
    bool m_wasRecording = false;
    // A recording just started with the focus in the main area: a switch to
    // the meetings on its way hands the focus to "종료" at once.
    bool m_stopTakesFocus = false;
};
