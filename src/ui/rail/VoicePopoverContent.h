#pragma once

#include <QWidget>

class AppState;
class FlatButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class SegmentedControl;
class VoiceTranslatorEngine;

// The voice tool's popover: a typed sentence translated and spoken in the
// user's voice, the 3.5 s voice sample, the newest subtitles and the floating
// subtitle panel. Everything it shows is the speech engine's state.
class VoicePopoverContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownTurns = 6;
    static constexpr double kSampleSeconds = 3.5;

    explicit VoicePopoverContent(AppState *app, QWidget *parent = nullptr);

    int tab() const;

private:
    void showTab(int tab);
    void sendVoice();
    void recordSample();
    void syncLanguage();
    void syncVoiceState();
    void rebuildSubtitles();

    AppState *m_app;
    VoiceTranslatorEngine *m_engine;
    SegmentedControl *m_tabs;
    QComboBox *m_language;
    QLabel *m_voiceMode;
    QWidget *m_typePage;
    QWidget *m_samplePage;
    QWidget *m_subtitlePage;
    QLineEdit *m_draft;
    FlatButton *m_speak;
    FlatButton *m_sample;
    QVBoxLayout *m_turns;
    QLabel *m_noTurns;
};
