#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The six-digit device pairing code, drawn from the system's secure random
// number generator.
namespace PairingCode {

// One uniformly random 32-bit word, or none when the source failed.
using WordSource = std::function<std::optional<std::uint32_t>()>;

// getrandom(2), retried when a signal interrupts it; none on any other error.
std::optional<std::uint32_t> systemWord();

// A code from 100000 to 999999 as six digits. Words from 4,294,800,000 up are
// drawn again so every code is equally likely (4,294,800,000 is the largest
// multiple of 900000 that fits). None when the source fails: there is no
// weaker fallback.
std::optional<QString> make(const WordSource &source = systemWord);

} // namespace PairingCode
