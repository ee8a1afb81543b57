#include "platform/SystemVoice.h"

#include "core/Clock.h"

#include <QHash>
#include <QLocale>
#include <QTextToSpeech>
#include <QThread>
#include <QVoice>

#include <algorithm>

namespace {

// Longest an utterance handed to the synthesizer may take to be heard
// starting before the queue moves on.
constexpr int kStartGraceMs = 15000;
// Longest the end of the voice waits for its thread; a thread still stuck in
// the speech service is left to the end of the process.
constexpr int kStopWaitMs = 2000;
// Longest an utterance may take once it has started, from its length: far
// more than any voice needs. A speech service that loses the utterance (its
// speech module died, the service went away) never reports the end, and
// the queue must not wait for it forever.
int speakingCeilingMs(const QString &text)
{
    return 20000 + 400 * int(std::min<qsizetype>(text.size(), 5000));
}

} // namespace

// The synthesizer and its voices; every call of it runs on the voice's own
// thread. Each state change is reported with the serial of the utterance
// it belongs to.
class SystemVoice::Synthesizer : public QObject {
    Q_OBJECT
public:
    // Makes the synthesizer and finds, once, the locale of every voice it has.
    void setUp()
    {
        if (m_tts)
            return;
        m_tts = new QTextToSpeech(this);
        connect(m_tts, &QTextToSpeech::stateChanged, this,
            [this](QTextToSpeech::State st) { Q_EMIT stateChanged(m_serial, int(st)); });
        if (m_tts->state() == QTextToSpeech::Error)
            return;
        const QLocale before = m_tts->locale();
        for (const QLocale &loc : m_tts->availableLocales()) {
            if (QThread::currentThread()->isInterruptionRequested())
                break; // the voice is going away
            m_tts->setLocale(loc);
            for (const QVoice &v : m_tts->availableVoices()) {
                if (!m_voiceLocale.contains(v.name()))
                    m_voiceLocale.insert(v.name(), loc);
            }
        }
        m_tts->setLocale(before);
    }

    void say(const QString &text, const QString &lang, quint64 serial)
    {
        setUp();
        m_serial = serial;
        const QString wanted = voiceNameFor(lang);
        const auto it = m_voiceLocale.constFind(wanted);
        if (it != m_voiceLocale.constEnd()) {
            m_tts->setLocale(it.value());
            for (const QVoice &v : m_tts->availableVoices()) {
                if (v.name() == wanted) {
                    m_tts->setVoice(v);
                    break;
                }
            }
        }
        // Without that voice the synthesizer's default one speaks.
        Q_EMIT voiceChosen(serial, m_tts->voice().name());
        if (m_tts->state() == QTextToSpeech::Error) {
            // No speech service: nothing will be heard, the queue moves on.
            Q_EMIT stateChanged(serial, int(QTextToSpeech::Error));
            return;
        }
        m_tts->say(text);
    }

Q_SIGNALS:
    void stateChanged(quint64 serial, int state);
    void voiceChosen(quint64 serial, const QString &name);

private:
    QTextToSpeech *m_tts = nullptr;
    QHash<QString, QLocale> m_voiceLocale; // voice name -> the locale group listing it
    quint64 m_serial = 0;
};

SystemVoice::SystemVoice(QObject *parent)
    : QObject(parent)
{
}

SystemVoice::~SystemVoice()
{
    if (!m_thread)
        return;
    m_thread->requestInterruption(); // a listing of the voices stops early
    m_thread->quit(); // the synthesizer goes with the thread's end, on that thread
    if (m_thread->wait(kStopWaitMs))
        delete m_thread;
}

QString SystemVoice::voiceNameFor(const QString &lang)
{
    // Picked by name: setting a locale takes the first voice listed for it,
    // which is rarely the common one, and Mandarin has no locale of its own.
    if (lang == QLatin1String("en"))
        return QStringLiteral("English (America)");
    if (lang == QLatin1String("ja"))
        return QStringLiteral("Japanese");
    if (lang == QLatin1String("zh"))
        return QStringLiteral("Chinese (Mandarin, latin as English)");
    return QStringLiteral("Korean");
}

void SystemVoice::prepare()
{
    if (m_thread)
        return;
    m_thread = new QThread; // no parent: it may outlive this object (see the destructor)
    m_thread->setObjectName(QStringLiteral("system voice"));
    m_synth = new Synthesizer;
    m_synth->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_synth, &QObject::deleteLater);
    connect(m_synth, &Synthesizer::stateChanged, this, &SystemVoice::stateChanged);
    connect(m_synth, &Synthesizer::voiceChosen, this, [this](quint64 serial, const QString &name) {
        if (serial != m_serial)
            return;
        m_voiceInUse = name;
        // Handed to the synthesizer: one that never reports the start must
        // not hold the queue forever.
        Clock::instance()->callAfter(kStartGraceMs, this, [this, serial] {
            if (m_busy && !m_started && m_serial == serial)
                finished();
        });
    });
    m_thread->start();
    QMetaObject::invokeMethod(m_synth, &Synthesizer::setUp, Qt::QueuedConnection);
}

void SystemVoice::speak(const QString &text, const QString &lang)
{
    m_queue.enqueue({ text, lang });
    if (!m_busy)
        next();
}

void SystemVoice::stateChanged(quint64 serial, int state)
{
    // States of an utterance the queue has already left behind are old news.
    if (!m_busy || serial != m_serial)
        return;
    if (state == QTextToSpeech::Speaking && !m_started) {
        m_started = true;
        Clock::instance()->callAfter(m_speakingCeilingMs, this, [this, serial] {
            if (m_busy && m_serial == serial)
                finished();
        });
    } else if ((state == QTextToSpeech::Ready && m_started) || state == QTextToSpeech::Error)
        finished();
}

void SystemVoice::finished()
{
    m_busy = false;
    m_started = false;
    if (m_queue.isEmpty()) {
        Q_EMIT idle();
        return;
    }
    next();
}

void SystemVoice::next()
{
    if (m_queue.isEmpty())
        return;
    prepare();
    const Utterance u = m_queue.dequeue();
    m_speakingCeilingMs = speakingCeilingMs(u.text);
    m_busy = true;
    m_started = false;
    const quint64 serial = ++m_serial;
    QMetaObject::invokeMethod(
        m_synth, [synth = m_synth, u, serial] { synth->say(u.text, u.lang, serial); }, Qt::QueuedConnection);
}

#include "SystemVoice.moc"
