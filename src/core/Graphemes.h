#pragma once

#include <QString>

// Text measured in user-perceived characters (grapheme clusters), so a cut
// never splits a Hangul syllable, an emoji or a combining mark.
namespace Graphemes {

// The first `n` user-perceived characters of `s` (all of it when shorter).
QString first(const QString &s, int n);

} // namespace Graphemes
