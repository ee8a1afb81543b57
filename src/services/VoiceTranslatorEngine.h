#pragma once

#include <QObject>

class VoiceTranslatorEngine : public QObject {
    Q_OBJECT
public:
    explicit VoiceTranslatorEngine(QObject *parent = nullptr);
};
