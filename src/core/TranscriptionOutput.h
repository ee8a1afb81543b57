#pragma once

#include "core/MeetingRecord.h"

struct TranscriptionOutput {
    QList<TranscriptSegment> segments;
    QStringList speakers;
    double duration = 0;
    QString engineLabel;
};

// The one user-facing error of transcriptions and of the account sign-in:
// its description is exactly the message.
struct TranscriptionError {
    QString message;
    bool cancelled = false; // a cancellation is never shown to the user

    static TranscriptionError cancellation() { return {QString(), true}; }
    const QString &localizedDescription() const { return message; }
};
