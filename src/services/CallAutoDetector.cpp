/*
 * Runs a repeating poll that guesses whether another application is in a call. Each round starts
 * from a timer in poll() on the main thread, gathers its facts in probe() on a worker thread, and
 * returns to the main thread, where apply() turns them into property changes. The next timer is
 * set only once a round has ended, so rounds of one loop never overlap. m_generation ties every
 * timer and answer to the loop that started it.
 */
#include "services/CallAutoDetector.h"

#include "core/Clock.h"
#include "platform/audio/PulseIntrospection.h"
#include "platform/audio/RunningProcesses.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

struct Hint {
    QStringList processes;
    QString name;
    bool browser;
};

// The call applications of this desktop, in order of preference.
const QList<Hint> &conferencingHints()
{
    static const QList<Hint> hints = {
        {{QStringLiteral("zoom"), QStringLiteral("zoom.real"), QStringLiteral("ZoomLauncher")}, QStringLiteral("Zoom"), false},
        {{QStringLiteral("teams-for-linux")}, QStringLiteral("Microsoft Teams"), false},
        {{QStringLiteral("teams")}, QStringLiteral("Microsoft Teams"), false},
        {{QStringLiteral("slack")}, QStringLiteral("Slack Huddle"), false},
        {{QStringLiteral("discord"), QStringLiteral("Discord")}, QStringLiteral("Discord"), false},
        {{QStringLiteral("chrome"), QStringLiteral("google-chrome"), QStringLiteral("chromium"),
          QStringLiteral("chromium-browser")},
         QStringLiteral("Google Meet"), true},
        {{QStringLiteral("firefox"), QStringLiteral("firefox-esr")}, QStringLiteral("화상회의"), true},
    };
    return hints;
}

} // namespace

CallAutoDetector::CallAutoDetector(QObject *parent) : QObject(parent) {}

CallAutoDetector::~CallAutoDetector() = default;

std::optional<QString> CallAutoDetector::conferencingAppName(const QStringList &runningProcesses,
                                                             const QString &frontmostProcess)
{
    // A listed application that is not a browser counts as soon as it runs, focused or not. Names
    // must match exactly, and list order decides: with both "discord" and "slack" running the
    // result is "Slack Huddle".
    for (const Hint &h : conferencingHints()) {
        if (h.browser)
            continue;
        for (const QString &p : h.processes)
            if (runningProcesses.contains(p))
                return h.name;
    }
    // A running browser says little about a call, so it counts only while focused: "firefox" in
    // front gives "화상회의", while in the background it gives none.
    if (!frontmostProcess.isEmpty()) {
        for (const Hint &h : conferencingHints())
            if (h.processes.contains(frontmostProcess))
                return h.name;
    }
    return std::nullopt;
}

QString CallAutoDetector::callName(const QString &appName)
{
    if (appName.endsWith(QStringLiteral("통화")))
        return appName;
    return appName + QStringLiteral(" 통화");
}

void CallAutoDetector::setAutoDetectEnabled(bool v)
{
    if (m_autoDetectEnabled == v)
        return;
    m_autoDetectEnabled = v;
    Q_EMIT autoDetectEnabledChanged();
}

void CallAutoDetector::setDismissedForCurrentCall(bool v)
{
    if (m_dismissedForCurrentCall == v)
        return;
    m_dismissedForCurrentCall = v;
    Q_EMIT dismissedForCurrentCallChanged();
}

void CallAutoDetector::setDetectedAppName(const std::optional<QString> &v)
{
    if (m_detectedAppName == v)
        return;
    m_detectedAppName = v;
    Q_EMIT detectedAppNameChanged();
}

void CallAutoDetector::setIsMicInUseElsewhere(bool v)
{
    if (m_isMicInUseElsewhere == v)
        return;
    m_isMicInUseElsewhere = v;
    Q_EMIT isMicInUseElsewhereChanged();
}

void CallAutoDetector::startMonitoring(std::function<bool()> isRecording)
{
    m_isRecording = std::move(isRecording);
    // Raising the generation makes the older loop's pending timer or answer stale, so two loops
    // never run side by side. The first poll comes kPollMs later, not at once.
    schedule(++m_generation);
}

void CallAutoDetector::schedule(quint64 gen)
{
    Clock::instance()->callAfter(kPollMs, this, [this, gen] { poll(gen); });
}

CallAutoDetector::Probe CallAutoDetector::probe()
{
    Probe p;
    const PulseServerSnapshot snap = PulseServerSnapshot::take();
    // Our own streams (a recording, a voice sample) are not a call.
    const auto others = snap.othersOnDefaultSource(QCoreApplication::applicationPid());
    p.inUse = !others.isEmpty();
    // The process list is read only when another process is recording, so an idle round costs just
    // the sound server query.
    if (p.inUse)
        p.name = conferencingAppName(RunningProcesses::names(), RunningProcesses::frontmostName());
    return p;
}

void CallAutoDetector::poll(quint64 gen)
{
    if (gen != m_generation)
        return;
    // The loop keeps ticking while detection is off, so switching it on takes effect at the next
    // poll without a new startMonitoring().
    if (!m_autoDetectEnabled) {
        schedule(gen);
        Q_EMIT polled();
        return;
    }
    // Clearing the name and the dismissal here lets a call that outlasts the recording be
    // announced afresh.
    if (m_isRecording && m_isRecording()) {
        setDetectedAppName(std::nullopt);
        setDismissedForCurrentCall(false);
        schedule(gen);
        Q_EMIT polled();
        return;
    }
    // The sound server and /proc are asked off the main thread.
    // The answer goes through the application object, which outlives the
    // detector; the detector itself is checked on the main thread.
    QPointer<CallAutoDetector> self(this);
    (void)QtConcurrent::run([self, gen] {
        const Probe p = probe();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, gen, p] {
                // Checked again because the detector may have been destroyed or the loop replaced
                // while the worker ran. A stale answer is dropped without scheduling, since the
                // newer loop has its own timer.
                if (!self || gen != self->m_generation)
                    return;
                self->apply(p);
                self->schedule(gen);
                Q_EMIT self->polled();
            },
            Qt::QueuedConnection);
    });
}

void CallAutoDetector::apply(const Probe &p)
{
    setIsMicInUseElsewhere(p.inUse);
    if (!p.inUse) {
        setDetectedAppName(std::nullopt);
        setDismissedForCurrentCall(false);
        return;
    }
    if (p.name) {
        // The same name round after round keeps the dismissal; a change, say from "Zoom" to "Slack
        // Huddle", counts as a new call and clears it.
        if (m_detectedAppName != p.name) {
            setDetectedAppName(p.name);
            setDismissedForCurrentCall(false);
        }
        return;
    }
    setDetectedAppName(kFallbackName); // the dismissal stays
}
