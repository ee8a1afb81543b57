#include "platform/SystemVoice.h"

#include "core/Clock.h"

#include <QTextToSpeech>
#include <QVoice>

namespace {

// Longest an utterance may take to be heard starting before the queue moves on.
constexpr int kStartGraceMs = 15000;

} // namespace

SystemVoice::SystemVoice(QObject *parent) : QObject(parent) {}

SystemVoice::~SystemVoice() = default;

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

void SystemVoice::ensureEngine()
{
    if (m_tts)
        return;
    m_tts = new QTextToSpeech(this);
    connect(m_tts, &QTextToSpeech::stateChanged, this, [this](QTextToSpeech::State st) {
        if (!m_busy)
            return;
        if (st == QTextToSpeech::Speaking) {
            m_started = true;
        } else if (st == QTextToSpeech::Ready && m_started) {
            finished();
        } else if (st == QTextToSpeech::Error) {
            finished();
        }
    });
}

void SystemVoice::speak(const QString &text, const QString &lang)
{
    m_queue.enqueue({text, lang});
    if (!m_busy)
        next();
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
    ensureEngine();
    const Utterance u = m_queue.dequeue();
    selectVoice(u.lang);
    m_busy = true;
    m_started = false;
    const quint64 serial = ++m_serial;
    m_tts->say(u.text);
    // A synthesizer that never reports the start must not hold the queue forever.
    Clock::instance()->callAfter(kStartGraceMs, this, [this, serial] {
        if (m_busy && !m_started && m_serial == serial)
            finished();
    });
}

void SystemVoice::selectVoice(const QString &lang)
{
    const QString wanted = voiceNameFor(lang);
    if (!m_voicesListed) {
        m_voicesListed = true;
        const QLocale before = m_tts->locale();
        for (const QLocale &loc : m_tts->availableLocales()) {
            m_tts->setLocale(loc);
            for (const QVoice &v : m_tts->availableVoices()) {
                if (!m_voiceLocale.contains(v.name()))
                    m_voiceLocale.insert(v.name(), loc);
            }
        }
        m_tts->setLocale(before);
    }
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
    m_voiceInUse = m_tts->voice().name();
}
