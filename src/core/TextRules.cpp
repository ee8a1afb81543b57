/*
 * Blank, trim and search rules for text, built on one space-or-tab test and one folded
 * containment.
 */
#include "core/TextRules.h"

namespace TextRules {

bool isSpaceOrTab(QChar c)
{
    // Tab is a control character, outside the space separators, so it is tested by itself.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (!isSpaceOrTab(c))
            return false;
    }
    return true;
}

QString trimmedSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    // In all-blank text begin reaches end, leaving length 0.
    return text.mid(begin, end - begin);
}

bool containsFolded(const QString &haystack, const QString &needle)
{
    return haystack.normalized(QString::NormalizationForm_C)
        .contains(needle.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

bool matchesSearch(const QString &query, const QString &primary, const QString &secondary)
{
    if (isBlank(query))
        return true;
    // The query keeps its outer spaces: "ab " does not match "ab".
    return containsFolded(primary, query) || (!secondary.isNull() && containsFolded(secondary, query));
}

} // namespace TextRules
