// The store files: any input either decodes or is refused, and what decodes
// is written and read back unchanged.

#include "FuzzSupport.h"

#include "core/RecordJson.h"

#include <cstdlib>

template <typename T> static void roundTrip(const QByteArray &bytes)
{
    const auto list = RecordJson::decodeList<T>(bytes);
    if (!list)
        return;
    const auto encoded = RecordJson::encodeList(*list);
    if (!encoded)
        std::abort(); // a list that was read must be writable
    const auto again = RecordJson::decodeList<T>(*encoded);
    if (!again || *again != *list)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    roundTrip<MeetingRecord>(bytes);
    // The meetings are read as they stream in, the others through a tree:
    // both must agree on what is JSON at all.
    if (RecordJson::decodeList<MeetingRecord>(bytes) && !Json::parse(bytes))
        std::abort();
    roundTrip<PersonContact>(bytes);
    roundTrip<MemoryEntry>(bytes);
    return 0;
}
