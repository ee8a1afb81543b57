#pragma once

#include "core/AudioOutputDevice.h"

#include <QList>

// The audio outputs of the sound server as the user picks them.
namespace CoreAudioDeviceHelper {

// Every output with at least one channel, the default output first.
// `id` is the sink index, `name` its description ("출력 장치 <id>" when it has
// none) and `uid` its lasting name (the decimal index when it has none).
// Empty when the sound server cannot be reached. Blocking (a few
// milliseconds against a local server): call it off the main thread.
QList<AudioOutputDevice> listOutputDevices();

} // namespace CoreAudioDeviceHelper
