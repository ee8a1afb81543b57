#pragma once

#include "services/BarToolsStore.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class AppState;
class FlatButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QStackedWidget;

// The settings tool's popover: four tabs of the rail's quick settings,
// opening on "회의 · 모델" every time. Each control edits a setting owned by
// the store, the application state or the recorder, and follows changes made
// elsewhere at once; only a user's own edit writes.
class BarSettingsPopoverContent : public QWidget {
    Q_OBJECT
public:
    explicit BarSettingsPopoverContent(AppState *app, QWidget *parent = nullptr);

    enum Tab { toolsTab = 0, peekTab = 1, feedbackTab = 2, meetingTab = 3 };
    int currentTab() const;
    void setCurrentTab(int tab);
    QCheckBox *toolSwitch(EdgeBarTool tool) const { return m_toolSwitches.value(tool); }
    QComboBox *positionChoice() const { return m_position; }
    QCheckBox *pinSwitch() const { return m_pin; }
    QLabel *countdownLabel() const { return m_countdown; }
    FlatButton *countdownDown() const { return m_down; }
    FlatButton *countdownUp() const { return m_up; }
    QCheckBox *hapticSwitch() const { return m_haptic; }
    QCheckBox *systemAudioSwitch() const { return m_systemAudio; }
    QLabel *engineName() const { return m_engineName; }

    static QString switchLabel(EdgeBarTool tool);

private:
    QWidget *buildToolsTab();
    QWidget *buildPeekTab();
    QWidget *buildFeedbackTab();
    QWidget *buildMeetingTab();
    void syncTools();
    void syncPeek();
    void syncFeedback();
    void syncEngine();
    void stepCountdown(int delta);
    void openMainWindowAt(WorkspaceSpace space);

    QPointer<AppState> m_app;
    QList<FlatButton *> m_tabButtons;
    QStackedWidget *m_stack = nullptr;
    QMap<EdgeBarTool, QCheckBox *> m_toolSwitches;
    QComboBox *m_position = nullptr;
    QCheckBox *m_pin = nullptr;
    QLabel *m_countdown = nullptr;
    FlatButton *m_down = nullptr;
    FlatButton *m_up = nullptr;
    QCheckBox *m_haptic = nullptr;
    QCheckBox *m_systemAudio = nullptr;
    QLabel *m_engineName = nullptr;
    QLabel *m_engineSubtitle = nullptr;
};
