#pragma once

#include "core/PermissionStatusItem.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

// The five things the program needs from the desktop, each with whether it
// is there now and where the user can change it. Asks for nothing itself.
class PermissionsService : public QObject {
    Q_OBJECT
public:
    // How long the sound server and the session bus may take to answer;
    // after it a row counts as not granted and says that nothing answered.
    static constexpr int kTimeoutMs = 3000;

    // Appended to the detail of rows whose check got no answer in time.
    static inline const QString kSoundServerSilentNote = QStringLiteral("사운드 서버가 응답하지 않습니다.");
    static inline const QString kBusSilentNote =
        QStringLiteral("세션 버스가 응답하지 않아 캘린더 서비스를 확인하지 못했습니다.");
    // Followed by the keys, e.g. "Super+Alt+T, Super+Alt+R".
    static inline const QString kMissingKeysNote = QStringLiteral("등록하지 못한 단축키: ");

    explicit PermissionsService(QObject *parent = nullptr);

    const QList<PermissionStatusItem> &items() const { return m_items; }

    // Looks at the state of this moment again: the missing hotkey grabs are
    // tried again at once, the sound server and the session bus are asked
    // off the main thread, and the rows are published as the answers come
    // (the first rows once both have answered or given up). Observers hear
    // of it only when a row changed.
    void refresh();
    // Whether a question of a refresh is still out.
    bool refreshing() const { return m_soundProbe.running || m_busProbe.running; }

    // Opens a row's settings link: one of this program's own settings links
    // (a settings program found on this system) or a folder. A text that is
    // not such a link does nothing. Returns at once; openFailed() follows when
    // nothing could open it.
    void openSystemSettings(const QString &url);

Q_SIGNALS:
    void itemsChanged();
    // `page` names what could not be opened: a settings page ("사운드 설정")
    // or a folder's path.
    void openFailed(const QString &page);

private:
    struct SoundAnswer {
        bool microphone = false;
        bool monitor = false;
        bool timedOut = false;
    };
    struct BusAnswer {
        bool calendar = false;
        bool timedOut = false;
    };
    // One outside question at a time; a refresh while it runs asks again
    // once it has answered.
    struct Probe {
        bool running = false;
        bool again = false;
        quint64 started = 0;
        quint64 applied = 0;
    };
    template <typename Answer>
    void ask(Probe &probe, std::optional<Answer> &known, std::function<Answer()> work, Answer silent);
    void publish();

    QList<PermissionStatusItem> m_items;
    Probe m_soundProbe;
    Probe m_busProbe;
    std::optional<SoundAnswer> m_sound;
    std::optional<BusAnswer> m_bus;
};
