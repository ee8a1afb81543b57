#pragma once

#include <QWidget>

class AudioMeterChip;
class FlatButton;
class QLabel;
class QLineEdit;

// The controls of a running recording: clock, the two level meters, the
// timestamp memo field, pause or continue, and stop.
class LiveRecordingBanner : public QWidget {
    Q_OBJECT
public:
    explicit LiveRecordingBanner(QWidget *parent = nullptr);

    struct State {
        double elapsed = 0;
        float micLevel = 0;
        float systemLevel = 0;
        bool systemAudioActive = false;
        bool isPaused = false;
    };
    void setState(const State &s);

    QLineEdit *memoField() const { return m_memo; }
    AudioMeterChip *micChip() const { return m_mic; }
    AudioMeterChip *systemChip() const { return m_system; }
    FlatButton *pauseButton() const { return m_pause; }
    FlatButton *stopButton() const { return m_stop; }
    QLabel *clock() const { return m_clock; }

    // Blank means spaces and tabs only; line breaks count as text.
    static bool isBlankMemo(const QString &memo);

Q_SIGNALS:
    // Return in a memo field that is not blank; the text exactly as typed.
    void memoSubmitted(const QString &memo);
    void pauseClicked();
    void stopClicked();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLabel *m_clock = nullptr;
    double m_elapsed = 0;
    AudioMeterChip *m_mic = nullptr;
    AudioMeterChip *m_system = nullptr;
    QLineEdit *m_memo = nullptr;
    FlatButton *m_pause = nullptr;
    FlatButton *m_stop = nullptr;
};

// The call prompt: a call was detected in another application.
class CallBanner : public QWidget {
    Q_OBJECT
public:
    explicit CallBanner(QWidget *parent = nullptr);

    void setAppName(const QString &name);
    QString text() const;
    static QString promptText(const QString &appName);

Q_SIGNALS:
    void startClicked();
    void closeClicked();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLabel *m_text = nullptr;
};
