#include "services/CallAutoDetector.h"

CallAutoDetector::CallAutoDetector(QObject *parent) : QObject(parent) {}

void CallAutoDetector::startMonitoring(std::function<bool()> isRecording)
{
    Q_UNUSED(isRecording);
}
