#pragma once

#include <QMetaType>
#include <QString>

// One audio output of the sound server: `id` is the sink index, `name` what
// the user reads, `uid` the sink's lasting name.
struct AudioOutputDevice {
    quint32 id = 0;
    QString name;
    QString uid;

    bool operator==(const AudioOutputDevice &) const = default;
};

Q_DECLARE_METATYPE(AudioOutputDevice)
