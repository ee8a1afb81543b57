#pragma once

#include <QHash>
#include <QLocale>
#include <QObject>
#include <QQueue>
#include <QString>

class QTextToSpeech;

// The system's speech synthesizer (speech-dispatcher) with a queue of its
// own: an utterance waits until the one before it has been spoken in full.
// Speaks on the sound server's default output. Main thread only; the
// synthesizer is made on the first utterance.
class SystemVoice : public QObject {
    Q_OBJECT
public:
    explicit SystemVoice(QObject *parent = nullptr);
    ~SystemVoice() override;

    // The synthesizer voice for a language code: "en", "ja", "zh", and the
    // Korean voice for anything else.
    static QString voiceNameFor(const QString &lang);

    void speak(const QString &text, const QString &lang);
    // Queued utterances plus the one being spoken.
    int pending() const { return int(m_queue.size()) + (m_busy ? 1 : 0); }
    // The name of the voice the last utterance was given (empty before the first).
    QString voiceInUse() const { return m_voiceInUse; }

Q_SIGNALS:
    void idle(); // the queue ran empty

private:
    struct Utterance {
        QString text;
        QString lang;
    };
    void ensureEngine();
    void next();
    void selectVoice(const QString &lang);
    void finished();

    QTextToSpeech *m_tts = nullptr;
    QQueue<Utterance> m_queue;
    bool m_busy = false;
    bool m_started = false; // the current utterance has been heard to start
    quint64 m_serial = 0;
    QHash<QString, QLocale> m_voiceLocale; // voice name -> the locale group listing it
    bool m_voicesListed = false;
    QString m_voiceInUse;
};
