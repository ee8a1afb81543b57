// The transcription service's reply body.

#include "FuzzSupport.h"

#include "services/TranscriptionEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The same bytes serve as a reply to parse and as the body behind a 402 error text.
    const QByteArray body = fuzzBytes(data, size);
    (void)TranscriptionEngine::parseReply(body, 60, QStringLiteral("fuzz"));
    (void)TranscriptionEngine::statusMessage(402, body);
    return 0;
}
