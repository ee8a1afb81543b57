/*
 * Translates stored setting keys into Korean labels through one fixed table, for a single key or
 * as a joined list. Both lookups are read-only, and an unknown key passes through unchanged, so a
 * text built from them still identifies the setting.
 */
#include "app/SettingNames.h"

#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"

#include <QHash>

namespace SettingNames {

namespace {

const QHash<QString, QString> &names()
{
    // Built on the first call and shared afterwards, so it does not depend on the order in which
    // static objects are initialised.
    static const QHash<QString, QString> table{
        // The bar's settings popover (BarSettingsPopoverContent).
        { QStringLiteral("talvik.mac.edgeRailPosition"), QStringLiteral("막대 위치") },
        { QStringLiteral("talvik.mac.barPinned"), QStringLiteral("막대 고정") },
        { QStringLiteral("talvik.mac.enabledBarTools"), QStringLiteral("막대 도구") },
        { QStringLiteral("talvik.mac.peekMinutes"), QStringLiteral("회의 카운트다운") },
        { QStringLiteral("talvik.mac.hapticEnabled"), QStringLiteral("햅틱 피드백") },
        { QStringLiteral("talvik.mac.clipboardEnabled"), QStringLiteral("클립보드 기록") },
        // The settings workspace and the model hub.
        { AudioCaptureEngine::kCaptureSystemAudioKey, QStringLiteral("시스템 오디오 함께 녹음") },
        { QString::fromLatin1(ModelHubStore::kSelectedModelIDKey), QStringLiteral("받아쓰기 모델") },
        { QString::fromLatin1(ModelHubStore::kSelectedLanguageKey), QStringLiteral("받아쓰기 언어") },
        { QString::fromLatin1(ModelHubStore::kExternalConfigsKey), QStringLiteral("외부 API 설정") },
        { QStringLiteral("talvik.mac.sessionMeta"), QStringLiteral("계정") },
        // The main window (MainWindow::kGeometryKey).
        { QStringLiteral("talvik.mac.mainWindowGeometry"), QStringLiteral("창 위치와 크기") },
    };
    return table;
}

} // namespace

QString of(const QString &key)
{
    return names().value(key, key);
}

QString list(const QStringList &keys)
{
    QStringList out;
    for (const QString &key : keys) {
        const QString name = of(key);
        // Duplicates are judged by label, not by key, and the first appearance sets the order:
        // barPinned, peekMinutes, barPinned gives "막대 고정, 회의 카운트다운".
        if (!out.contains(name))
            out.append(name);
    }
    return out.join(QStringLiteral(", "));
}

} // namespace SettingNames
