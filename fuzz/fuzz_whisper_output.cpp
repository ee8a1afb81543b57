// The local tool's JSON output.

#include "FuzzSupport.h"

#include "services/WhisperLocalBackend.h"

// The bytes are passed on undecoded, so malformed UTF-8 reaches the parser as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)WhisperLocalBackend::parseOutput(fuzzBytes(data, size), 60, QStringLiteral("fuzz"));
    return 0;
}
