#pragma once

#include <QString>

// Small text rules that several views share, so each one decides "blank" and
// "matches the search" the same way.
namespace TextRules {

// A space-or-tab character: Unicode space separators (category Zs, which
// includes U+3000 and NBSP) and the tab. Line breaks are not spaces here.
bool isSpaceOrTab(QChar c);

// True when the text holds nothing but spaces and tabs (an empty text too).
bool isBlank(const QString &text);

// The text without leading and trailing spaces and tabs; line breaks stay.
QString trimmedSpacesAndTabs(const QString &text);

// Case-insensitive containment with both sides in NFC, so a decomposed
// Hangul text matches its composed query and the other way round.
bool containsFolded(const QString &haystack, const QString &needle);

// The search rule of the rail's lists: a blank query (spaces and tabs only)
// matches everything; otherwise the untrimmed query must be contained in the
// primary text or, failing that, in the secondary one (case-insensitive, NFC).
bool matchesSearch(const QString &query, const QString &primary, const QString &secondary = QString());

} // namespace TextRules
