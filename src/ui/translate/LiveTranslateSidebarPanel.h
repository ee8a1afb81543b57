#pragma once

#include "core/CancelToken.h"

#include <QWidget>

class AppState;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class StatusDot;
class StudioButton;
class VoiceTranslatorEngine;

// The side panel of the live-translation workspace: output language, voice
// sample, output device and the state of the two local servers. Everything
// it shows lives on the engine; one panel is made per visit and checks the
// servers once when first shown.
class LiveTranslateSidebarPanel : public QWidget {
    Q_OBJECT
public:
    explicit LiveTranslateSidebarPanel(AppState *app, QWidget *parent = nullptr);
    ~LiveTranslateSidebarPanel() override; // cancels its checks

    // Health check, then the model listing, one after the other.
    void runStatusCheck();
    // The chooser for a voice file (made on first use).
    QFileDialog *fileDialog();

    static QString languageLabel(const QString &code);
    static QString speechServerText(bool online);
    // `serverError`: the reason the server answered the last translation
    // with an error (VoiceTranslatorEngine::modelServerError).
    static QString modelServerText(int models, bool unreachable = false, const QString &serverError = {});

protected:
    void showEvent(QShowEvent *e) override;

private:
    void refreshLanguage();
    void refreshSample();
    void refreshDevices();
    void refreshStatus();
    void importFile(const QString &path);

    AppState *m_app;
    VoiceTranslatorEngine *m_engine;
    CancelToken m_cancel;
    bool m_checkedOnce = false;
    QComboBox *m_language = nullptr;
    QLabel *m_sampleStatus = nullptr;
    QCheckBox *m_cloneToggle = nullptr;
    StudioButton *m_recordButton = nullptr;
    StudioButton *m_importButton = nullptr;
    QComboBox *m_devices = nullptr;
    StatusDot *m_speechDot = nullptr;
    QLabel *m_speechText = nullptr;
    StatusDot *m_modelDot = nullptr;
    QLabel *m_modelText = nullptr;
    QFileDialog *m_fileDialog = nullptr;
};
