/*
 * Reports as a list of rows whether the microphone, system sound, global hotkeys and calendar
 * service are at hand, and opens the settings behind a row. refresh() sends two blocking
 * questions, to the sound server and to the session bus, off the main thread; their answers land
 * in m_sound and m_bus, and publish() rebuilds the rows from them and signals a change only when
 * the rows differ. The hotkey row is read straight from the hotkey service and also follows its
 * signal. The link built into a row comes back through openSystemSettings(), which resolves it to
 * a program or a folder.
 */
#include "services/PermissionsService.h"

#include "platform/DesktopOpener.h"
#include "platform/SessionBus.h"
#include "platform/audio/PulseIntrospection.h"
#include "services/GlobalHotkeyService.h"

#include "core/Async.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

// A link has the form scheme:topic, such as talvik-settings:sound, so the topic is read back as
// the path of the parsed URL.
const QString kScheme = QStringLiteral("talvik-settings");

// The settings programs that may be opened, by topic, in order of preference.
// Only these fixed command lines are ever run.
const QList<QStringList> &settingsPrograms(const QString &topic)
{
    // The first item of an inner list is the program, the rest are its arguments.
    static const QList<QStringList> sound = {{QStringLiteral("pavucontrol")},
                                             {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
                                             {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")}};
    static const QList<QStringList> keyboard = {{QStringLiteral("gnome-control-center"), QStringLiteral("keyboard")},
                                                {QStringLiteral("systemsettings"), QStringLiteral("kcm_keys")}};
    static const QList<QStringList> calendar = {{QStringLiteral("gnome-calendar")}, {QStringLiteral("evolution")}};
    // Static because the function returns a reference, which must outlive the call for an unknown
    // topic too.
    static const QList<QStringList> none;
    if (topic == QLatin1String("sound"))
        return sound;
    if (topic == QLatin1String("keyboard"))
        return keyboard;
    if (topic == QLatin1String("calendar"))
        return calendar;
    return none;
}

// Takes the first listed program found on the PATH and puts its full path in place of its name.
// With pavucontrol absent and gnome-control-center in /usr/bin, "sound" gives
// {"/usr/bin/gnome-control-center", "sound"}.
std::optional<QStringList> installedProgram(const QString &topic)
{
    for (const QStringList &cmd : settingsPrograms(topic)) {
        const QString exe = QStandardPaths::findExecutable(cmd.first());
        if (!exe.isEmpty()) {
            QStringList full = cmd;
            full[0] = exe;
            return full;
        }
    }
    return std::nullopt;
}

// The settings page a topic's programs show, as a person calls it.
QString settingsPageName(const QString &topic)
{
    if (topic == QLatin1String("sound"))
        return QStringLiteral("사운드 설정");
    if (topic == QLatin1String("keyboard"))
        return QStringLiteral("키보드 설정");
    if (topic == QLatin1String("calendar"))
        return QStringLiteral("캘린더 설정");
    // An empty name marks an unknown topic, and openSystemSettings() then does nothing. A topic
    // added to settingsPrograms() needs a name here as well, or its link stays dead.
    return {};
}

// The folder (when it exists and no settings program is installed), else the
// program's link; a program missing when the link is opened is said then.
QString settingsLink(const QString &topic, const QString &folder)
{
    if (!installedProgram(topic) && !folder.isEmpty() && QFileInfo(folder).isDir())
        return QUrl::fromLocalFile(folder).toString();
    return kScheme + QLatin1Char(':') + topic;
}

bool onX11()
{
    // With a GUI application the Qt platform plugin decides, so an application running on xcb
    // inside a Wayland session counts as X11. The environment is consulted only without one.
    if (qGuiApp)
        return QGuiApplication::platformName() == QLatin1String("xcb");
    return !qEnvironmentVariableIsEmpty("DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland";
}

const QString kCalendarService = QStringLiteral("org.gnome.evolution.dataserver.Calendar8");

bool dbusTimedOut(const QDBusMessage &reply)
{
    return reply.errorName() == QDBusError::errorString(QDBusError::NoReply)
        || reply.errorName() == QDBusError::errorString(QDBusError::Timeout);
}

// Both false means the bus gave no sign of the service; timedOut means that the question stayed
// open, which the rows tell in a note.
struct BusReply {
    bool calendar = false;
    bool timedOut = false;
};

// Whether the calendar service runs or can be started, asked of the session
// bus; both questions together end by the deadline. Blocking; called off the
// main thread.
BusReply askBus(QDeadlineTimer deadline)
{
    BusReply answer;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // A bus that took longer than the deadline to refuse did not answer,
        // nor did one left out at start-up for its silence.
        answer.timedOut = deadline.hasExpired() || !SessionBus::usable();
        return answer;
    }
    auto call = [&](const QString &method, const QVariantList &args) {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"), method);
        m.setArguments(args);
        // Both calls draw on one deadline: with 2000 ms in all and 1500 spent on the first, the
        // second gets 500. The floor of 1 keeps the timeout positive once the deadline has passed,
        // as a negative one would make Qt use its own default.
        return bus.call(m, QDBus::Block, int(std::max<qint64>(deadline.remainingTime(), 1)));
    };
    const QDBusMessage owned = call(QStringLiteral("NameHasOwner"), {kCalendarService});
    if (owned.type() != QDBusMessage::ReplyMessage) {
        // An error that arrives in time under another name, such as a refused call, is an answer:
        // the service is not available, but the bus was not silent.
        answer.timedOut = dbusTimedOut(owned) || deadline.hasExpired();
        return answer;
    }
    if (owned.arguments().value(0).toBool()) {
        answer.calendar = true;
        return answer;
    }
    // A service without an owner may still be started by the bus on demand, so not running is not
    // yet a no.
    const QDBusMessage activatable = call(QStringLiteral("ListActivatableNames"), {});
    if (activatable.type() != QDBusMessage::ReplyMessage) {
        answer.timedOut = dbusTimedOut(activatable) || deadline.hasExpired();
        return answer;
    }
    answer.calendar = activatable.arguments().value(0).toStringList().contains(kCalendarService);
    return answer;
}

QString withNote(const QString &detail, const QString &note)
{
    return note.isEmpty() ? detail : detail + QLatin1Char('\n') + note;
}

// The hotkey row: granted only while every combination is grabbed; the ones
// that are not are named.
void fillHotkeyRow(PermissionStatusItem &row)
{
    const GlobalHotkeyService &hotkeys = GlobalHotkeyService::shared();
    // Outside X11 the row is not granted whatever the service reports, and no combination is named
    // as missing. The id, title and link are left as the caller set them.
    row.granted = onX11() && hotkeys.allGrabsHeld();
    const QStringList missing = onX11() ? hotkeys.missingKeys() : QStringList();
    row.detail = withNote(QStringLiteral("다른 앱에서 작업 중 전역 맥락 도우미 및 통역 패널 즉시 호출"),
                          missing.isEmpty() ? QString()
                                            : PermissionsService::kMissingKeysNote + missing.join(QStringLiteral(", ")));
}

} // namespace

PermissionsService::PermissionsService(QObject *parent) : QObject(parent)
{
    // The hotkey row follows the grabs as they are taken and lost; the other
    // rows are read again only by refresh().
    connect(&GlobalHotkeyService::shared(), &GlobalHotkeyService::grabsChanged, this, [this] {
        // Before the first publish() the list is empty and the signal passes without effect;
        // nothing is lost, since publish() reads the grabs itself.
        for (PermissionStatusItem &item : m_items) {
            if (item.id != QLatin1String("accessibility"))
                continue;
            // Filled as a copy so that it can be compared with the shown row, and an unchanged
            // state raises no signal.
            PermissionStatusItem row = item;
            fillHotkeyRow(row);
            if (row == item)
                return;
            item = row;
            Q_EMIT itemsChanged();
            return;
        }
    });
}

void PermissionsService::refresh()
{
    // Comes before publish() so that the rows built below can already reflect combinations
    // regained here.
    GlobalHotkeyService::shared().retryMissingGrabs();
    ask<SoundAnswer>(
        m_soundProbe, m_sound,
        [] {
            const PulseServerSnapshot sound = PulseServerSnapshot::take();
            SoundAnswer a;
            a.microphone = sound.hasMicrophone();
            a.monitor = sound.connected && !sound.defaultSinkMonitorName.isEmpty();
            a.timedOut = sound.timedOut;
            // The last argument of ask() is the answer shown when the work does not return in
            // time: nothing granted, timedOut set.
            return a;
        },
        SoundAnswer{false, false, true});
    ask<BusAnswer>(
        m_busProbe, m_bus,
        [] {
            const BusReply r = askBus(QDeadlineTimer(kTimeoutMs));
            return BusAnswer{r.calendar, r.timedOut};
        },
        BusAnswer{false, true});
    // Updates the hotkey row at once, beside the last known sound and bus answers. On the first
    // refresh this shows nothing yet.
    publish();
}

// Runs one question in the background, at most one run per probe at a time. `probe` and `known`
// are held by reference in the callbacks, so they must be members that live as long as this
// object.
template <typename Answer>
void PermissionsService::ask(Probe &probe, std::optional<Answer> &known, std::function<Answer()> work, Answer silent)
{
    if (probe.running) {
        // Requests during a run collapse into one: three calls while it works lead to a single
        // further run, which starts after the answer and so sees the state as of the last request.
        probe.again = true;
        return;
    }
    probe.running = true;
    const quint64 seq = ++probe.started;
    // A later answer than the one shown wins; an earlier one is dropped.
    auto apply = [this, &probe, &known](quint64 of, const Answer &answer) {
        // An equal number passes on purpose. If run 4 is late, the timer applies the silent answer
        // as 4, and the real answer, also 4, still replaces it when it comes.
        if (of < probe.applied)
            return;
        probe.applied = of;
        known = answer;
        publish();
    };
    auto answered = [this, &probe, &known, work, silent, seq, apply](const Answer &answer) {
        // Must be cleared before the repeat below, which would otherwise just set `again` and
        // return.
        probe.running = false;
        apply(seq, answer);
        if (std::exchange(probe.again, false))
            ask<Answer>(probe, known, work, silent);
    };
    Async::run(this, work, std::move(answered));
    // The work gives up at its own deadline; should it hang anyway (a bus
    // that never finishes its connection), the rows do not wait for it.
    QTimer::singleShot(kTimeoutMs + 1000, this, [&probe, seq, silent, apply] {
        // Applies only while this same run is unanswered. The probe stays marked as running, so no
        // second worker is started beside one that hangs.
        if (probe.running && probe.started == seq && probe.applied < seq)
            apply(seq, silent);
    });
}

void PermissionsService::publish()
{
    // The first rows wait until both questions have answered or given up.
    if (m_items.isEmpty() && (!m_sound || !m_bus))
        return;
    const SoundAnswer sound = m_sound.value_or(SoundAnswer{});
    const BusAnswer bus = m_bus.value_or(BusAnswer{});
    const QString soundNote = sound.timedOut ? kSoundServerSilentNote : QString();
    const QString busNote = bus.timedOut ? kBusSilentNote : QString();

    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString soundLink = settingsLink(QStringLiteral("sound"), configHome + QStringLiteral("/pulse"));
    const QString keyboardLink = settingsLink(QStringLiteral("keyboard"), configHome + QStringLiteral("/TalvikMac"));
    const QString calendarLink = settingsLink(QStringLiteral("calendar"), dataHome + QStringLiteral("/evolution"));

    // The empty detail and false are placeholders for fillHotkeyRow(). The id must match the one
    // the constructor's handler looks for.
    PermissionStatusItem hotkeys{QStringLiteral("accessibility"),
                                 QStringLiteral("전역 단축키 (X11 세션 · Super+Shift+G · Super+Alt+T · Super+Alt+R)"),
                                 QString(), false, keyboardLink};
    fillHotkeyRow(hotkeys);
    const QList<PermissionStatusItem> rows = {
        {QStringLiteral("mic"), QStringLiteral("마이크 (사운드 서버의 기본 입력 장치)"),
         withNote(QStringLiteral("내 음성 녹음 및 3초 음성 복제 샘플 캡처"), soundNote), sound.microphone, soundLink},
        {QStringLiteral("screen"), QStringLiteral("화면 및 시스템 오디오 (기본 출력 장치의 모니터)"),
         withNote(QStringLiteral("Zoom · Meet · Teams 상대방 음성 봇 없이 녹음"), soundNote), sound.monitor, soundLink},
        hotkeys,
        {QStringLiteral("reminders"), QStringLiteral("미리알림 (캘린더 서비스의 할 일 목록)"),
         withNote(QStringLiteral("회의 액션아이템을 미리알림으로 원클릭 등록"), busNote), bus.calendar, calendarLink},
        {QStringLiteral("calendar"), QStringLiteral("캘린더 (캘린더 서비스)"),
         withNote(QStringLiteral("후속 미팅 및 마감 일정을 캘린더에 등록"), busNote), bus.calendar, calendarLink},
    };
    if (rows == m_items)
        return;
    m_items = rows;
    Q_EMIT itemsChanged();
}

void PermissionsService::openSystemSettings(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (url.isEmpty() || !u.isValid() || u.scheme().isEmpty())
        return;
    if (u.scheme() == kScheme) {
        const QString page = settingsPageName(u.path());
        if (page.isEmpty())
            return;
        // Looked up anew, as programs may have been installed or removed since the link was built.
        const auto cmd = installedProgram(u.path());
        if (!cmd) {
            Q_EMIT openFailed(page);
            return;
        }
        DesktopOpener::startProgram(cmd->first(), cmd->mid(1), this, [this, page] { Q_EMIT openFailed(page); });
        return;
    }
    // Links of another kind, such as a web address, end here unopened and without a signal; a
    // folder that cannot be opened is reported by its path.
    if (u.isLocalFile() && !DesktopOpener::openUrl(u))
        Q_EMIT openFailed(QDir::toNativeSeparators(u.toLocalFile()));
}
