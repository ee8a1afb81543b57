#include "services/AudioCaptureEngine.h"

AudioCaptureEngine::AudioCaptureEngine(QObject *parent) : QObject(parent) {}

void AudioCaptureEngine::togglePause() {}
