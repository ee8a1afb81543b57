#include "services/VoiceTranslatorEngine.h"

VoiceTranslatorEngine::VoiceTranslatorEngine(QObject *parent) : QObject(parent) {}
