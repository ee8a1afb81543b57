#include "services/PermissionsService.h"

#include "platform/DesktopOpener.h"
#include "platform/audio/PulseIntrospection.h"
#include "services/GlobalHotkeyService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString kScheme = QStringLiteral("talvik-settings");

// The settings programs that may be opened, by topic, in order of preference.
// Only these fixed command lines are ever run.
const QList<QStringList> &settingsPrograms(const QString &topic)
{
    static const QList<QStringList> sound = {{QStringLiteral("pavucontrol")},
                                             {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
                                             {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")}};
    static const QList<QStringList> keyboard = {{QStringLiteral("gnome-control-center"), QStringLiteral("keyboard")},
                                                {QStringLiteral("systemsettings"), QStringLiteral("kcm_keys")}};
    static const QList<QStringList> calendar = {{QStringLiteral("gnome-calendar")}, {QStringLiteral("evolution")}};
    static const QList<QStringList> none;
    if (topic == QLatin1String("sound"))
        return sound;
    if (topic == QLatin1String("keyboard"))
        return keyboard;
    if (topic == QLatin1String("calendar"))
        return calendar;
    return none;
}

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
    if (qGuiApp)
        return QGuiApplication::platformName() == QLatin1String("xcb");
    return !qEnvironmentVariableIsEmpty("DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland";
}

bool calendarServiceAvailable()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    const QString name = QStringLiteral("org.gnome.evolution.dataserver.Calendar8");
    if (bus->isServiceRegistered(name))
        return true;
    const QDBusReply<QStringList> activatable = bus->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

} // namespace

PermissionsService::PermissionsService(QObject *parent) : QObject(parent)
{
    // The hotkey row follows the grabs as they are taken and lost; the other
    // rows are read again only by refresh().
    connect(&GlobalHotkeyService::shared(), &GlobalHotkeyService::grabsChanged, this, [this] {
        for (PermissionStatusItem &item : m_items) {
            if (item.id != QLatin1String("accessibility"))
                continue;
            const bool held = onX11() && GlobalHotkeyService::shared().allGrabsHeld();
            if (item.granted == held)
                return;
            item.granted = held;
            Q_EMIT itemsChanged();
            return;
        }
    });
}

void PermissionsService::refresh()
{
    const PulseServerSnapshot sound = PulseServerSnapshot::take();
    const bool micReady = sound.hasMicrophone();
    const bool monitorReady = sound.connected && !sound.defaultSinkMonitorName.isEmpty();
    const bool calendar = calendarServiceAvailable();

    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString soundLink = settingsLink(QStringLiteral("sound"), configHome + QStringLiteral("/pulse"));
    const QString keyboardLink = settingsLink(QStringLiteral("keyboard"), configHome + QStringLiteral("/TalvikMac"));
    const QString calendarLink = settingsLink(QStringLiteral("calendar"), dataHome + QStringLiteral("/evolution"));

    const QList<PermissionStatusItem> rows = {
        {QStringLiteral("mic"), QStringLiteral("마이크 (사운드 서버의 기본 입력 장치)"),
         QStringLiteral("내 음성 녹음 및 3초 음성 복제 샘플 캡처"), micReady, soundLink},
        {QStringLiteral("screen"), QStringLiteral("화면 및 시스템 오디오 (기본 출력 장치의 모니터)"),
         QStringLiteral("Zoom · Meet · Teams 상대방 음성 봇 없이 녹음"), monitorReady, soundLink},
        // Granted only while every hotkey combination is grabbed.
        {QStringLiteral("accessibility"), QStringLiteral("전역 단축키 (X11 세션 · Super+Shift+G · Super+Alt+T)"),
         QStringLiteral("다른 앱에서 작업 중 전역 맥락 도우미 및 통역 패널 즉시 호출"),
         onX11() && GlobalHotkeyService::shared().allGrabsHeld(), keyboardLink},
        {QStringLiteral("reminders"), QStringLiteral("미리알림 (캘린더 서비스의 할 일 목록)"),
         QStringLiteral("회의 액션아이템을 미리알림으로 원클릭 등록"), calendar, calendarLink},
        {QStringLiteral("calendar"), QStringLiteral("캘린더 (캘린더 서비스)"),
         QStringLiteral("후속 미팅 및 마감 일정을 캘린더에 등록"), calendar, calendarLink},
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
        const auto cmd = installedProgram(u.path());
        if (!cmd) {
            Q_EMIT openFailed(page);
            return;
        }
        DesktopOpener::startProgram(cmd->first(), cmd->mid(1), this, [this, page] { Q_EMIT openFailed(page); });
        return;
    }
    if (u.isLocalFile() && !DesktopOpener::openUrl(u))
        Q_EMIT openFailed(QDir::toNativeSeparators(u.toLocalFile()));
}
