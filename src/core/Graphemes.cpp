/*
 * Cuts a text after `n` grapheme clusters by stepping a boundary finder; an `n` of 0 or less gives
 * an empty text.
 */
#include "core/Graphemes.h"

#include <QTextBoundaryFinder>

namespace Graphemes {

QString first(const QString &s, int n)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int count = 0;
    qsizetype pos = 0;
    while (count < n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return s;
        pos = next;
        ++count;
    }
    return s.left(pos);
}

} // namespace Graphemes
