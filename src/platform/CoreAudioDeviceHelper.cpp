/*
 * Turns one snapshot of the sound server's sinks into the list the user picks from, in the
 * snapshot's order.
 */
#include "platform/CoreAudioDeviceHelper.h"

#include "platform/audio/PulseIntrospection.h"

namespace CoreAudioDeviceHelper {

QList<AudioOutputDevice> listOutputDevices()
{
    const PulseSinkList list = PulseSinkList::take();
    QList<AudioOutputDevice> out;
    for (const PulseSinkList::Sink &s : list.sinks) {
        if (s.channels < 1)
            continue;
        AudioOutputDevice d;
        d.id = s.index;
        // The index stands in for missing texts: a nameless sink 3 gets the uid "3".
        const QString decimal = QString::number(s.index);
        d.name = s.description.isEmpty() ? QStringLiteral("출력 장치 ") + decimal : s.description;
        d.uid = s.name.isEmpty() ? decimal : s.name;
        out.append(d);
    }
    return out;
}

} // namespace CoreAudioDeviceHelper
