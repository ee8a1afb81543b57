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

} // namespace RecordFixtures
