/*
 * Draws 32-bit words from the kernel and turns each accepted one into a six-digit decimal string,
 * passing a source failure on as an empty optional.
 */
#include "ui/sync/PairingCode.h"

#include <cerrno>
#include <sys/random.h>

namespace PairingCode {

namespace {
constexpr std::uint32_t kRange = 900000;
constexpr std::uint32_t kLimit = 4294800000u; // 4772 * 900000: words below it map evenly
} // namespace

std::optional<std::uint32_t> systemWord()
{
    std::uint32_t word = 0;
    for (;;) {
        const ssize_t n = getrandom(&word, sizeof word, 0);
        if (n == ssize_t(sizeof word))
            return word;
        // EINTR means no word was delivered, so the call is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

std::optional<QString> make(const WordSource &source)
{
    for (;;) {
        const auto word = source();
        if (!word)
            return std::nullopt;
        if (*word >= kLimit)
            continue;
        // The remainder runs from 0 to 899999: word 900001 leaves 1 and gives "100001".
        return QString::asprintf("%06u", unsigned(*word % kRange + 100000));
    }
}

} // namespace PairingCode
