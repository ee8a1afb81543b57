#pragma once

#include <QString>
#include <QStringList>

// The stored settings as the settings screens name them ("막대 위치" for
// "talvik.mac.edgeRailPosition"), for what the app says about a setting it
// knows only by its key. The table stands beside the keys' constants; the
// words are the labels of the screens that change them.
namespace SettingNames {

// The name of the setting stored as `key`; a key without such words (none
// the app writes) is named as stored.
QString of(const QString &key);
// The settings stored as `keys`, each name once, ", " between them.
QString list(const QStringList &keys);

} // namespace SettingNames
