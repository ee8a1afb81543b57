// Secret redaction over arbitrary text.

#include "FuzzSupport.h"

#include "core/SecurityGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)SecurityGuard::redactSecrets(fuzzText(data, size));
    return 0;
}
