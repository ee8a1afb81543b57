#pragma once

#include "core/Date.h"

#include <QMetaType>
#include <QString>
#include <QUuid>

// One spoken translation of the live-translation history. Never stored.
struct VoiceTranslationTurn {
    QUuid id = QUuid::createUuid();
    Date timestamp;         // when the turn was recorded (speech had started)
    QString sourceText;     // the input, trimmed
    QString translatedText; // the translation, or the trimmed input when it failed
    bool translationFailed = false; // no translation came: the input itself was spoken
    QString targetLang;     // "en", "ja", "ko", "zh" at the time of the turn
    bool usedQwenTTS = false; // the speech server's audio played (false: the system voice spoke)

    bool operator==(const VoiceTranslationTurn &) const = default;
};

Q_DECLARE_METATYPE(VoiceTranslationTurn)
