// The language model's summary answer.

#include "FuzzSupport.h"

#include "services/VoiceTranslatorEngine.h"

// Bytes that are not valid UTF-8 reach the parser as replacement characters; its result is
// dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)VoiceTranslatorEngine::parseSummaryAnswer(fuzzText(data, size), QStringLiteral("local"));
    return 0;
}
