#pragma once

#include <QObject>
#include <QQueue>
#include <QString>

class QThread;

// The system's speech synthesizer (speech-dispatcher) with a queue of its
// own: an utterance waits until the one before it has been spoken in full.
// Speaks on the sound server's default output.
//
// The queue lives on the main thread; the synthesizer lives on a thread of
// its own, where it is made, its voices are listed and every utterance is
// handed over: each of these is a round trip to the speech service, which
// may be slow to start or not answer at all. Nothing here waits on the
// calling thread.
class SystemVoice : public QObject {
    Q_OBJECT
public:
    explicit SystemVoice(QObject *parent = nullptr);
    ~SystemVoice() override;

    // The synthesizer voice for a language code: "en", "ja", "zh", and the
    // Korean voice for anything else.
    static QString voiceNameFor(const QString &lang);

    // Starts making the synthesizer and choosing its voices, once, on the
    // voice's own thread; returns at once. The first utterance calls it: the
    // walk over every voice is not done at start-up, where it would hold up
    // the speech of other programs sharing the speech service (a screen
    // reader among them) each time the app starts.
    void prepare();
    void speak(const QString &text, const QString &lang);
    // Queued utterances plus the one being spoken.
    int pending() const { return int(m_queue.size()) + (m_busy ? 1 : 0); }
    // The name of the voice the last utterance was given (empty before the
    // first has been handed to the synthesizer).
    QString voiceInUse() const { return m_voiceInUse; }

Q_SIGNALS:
    void idle(); // the queue ran empty

private:
    class Synthesizer;
    struct Utterance {
        QString text;
        QString lang;
    };
    void next();
    void finished();
    void stateChanged(quint64 serial, int state);

    QThread *m_thread = nullptr;
    Synthesizer *m_synth = nullptr; // lives on m_thread
    QQueue<Utterance> m_queue;
    bool m_busy = false;
    bool m_started = false; // the current utterance has been heard to start
    quint64 m_serial = 0;
    int m_speakingCeilingMs = 0; // of the current utterance, once begun
    QString m_voiceInUse;
};
