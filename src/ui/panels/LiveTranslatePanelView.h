#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class PanelButton;
class PanelField;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QStackedWidget;
class TranslationHistoryModel;

// The live-translation panel's content: type what to say, and the engine
// translates it into the chosen language and speaks it; every spoken turn is
// listed, newest first. Everything but the typed text lives in the engine,
// so the studio and this panel show the same language and history.
class LiveTranslatePanelView : public QWidget {
    Q_OBJECT
public:
    explicit LiveTranslatePanelView(AppState *app, QWidget *parent = nullptr);

    PanelField *inputField() const { return m_field; }
    QString inputText() const;

    // Clears the field at once and hands the untrimmed text to the engine;
    // checks nothing itself (the engine ignores blank text).
    void speakNow();

    static QString hintText();
    // The picker's items: label and language code.
    static QList<std::pair<QString, QString>> languages();
    // The engine tag of a turn: "Qwen3-TTS" or "시스템 TTS".
    static QString engineTag(bool usedQwenTTS);

private:
    void refreshButton();
    void refreshLanguage();
    void refreshVoice();
    void refreshHistory();

    QPointer<AppState> m_app;
    QComboBox *m_language = nullptr;
    PanelField *m_field = nullptr;
    PanelButton *m_speak = nullptr;
    QCheckBox *m_clone = nullptr;
    QLabel *m_voiceStatus = nullptr;
    QStackedWidget *m_historyStack = nullptr;
    QListView *m_history = nullptr;
    QLabel *m_hint = nullptr;
    TranslationHistoryModel *m_model = nullptr;
};
