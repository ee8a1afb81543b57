#pragma once

// Small builders for the records the tests put together by hand.

#include "core/MeetingRecord.h"

namespace RecordFixtures {

inline TranscriptSegment segment(double start, double end, const QString &speaker, const QString &text)
{
    TranscriptSegment s;
    s.start = start;
    s.end = end;
    s.speaker = speaker;
    s.text = text;
    return s;
}

// A finished meeting of one minute with no transcript.
inline MeetingRecord meeting(const QString &id, const QString &title)
{
    MeetingRecord m;
    m.id = id;
    m.title = title;
    m.createdAt = Date{790000000};
    m.duration = 60;
    m.audioFileName = id + QStringLiteral(".m4a");
    m.status = MeetingStatus::done;
    m.progress = 1;
    m.language = QStringLiteral("ko");
    m.engineLabel = QStringLiteral("Whisper");
    m.source = QStringLiteral("mac");
    return m;
}

} // namespace RecordFixtures
