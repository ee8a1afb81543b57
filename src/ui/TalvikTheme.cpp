#include "ui/TalvikTheme.h"

#include <QFontDatabase>

namespace TalvikTheme {

QFont font(int px, QFont::Weight weight)
{
    QFont f(QStringList{QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans"), QStringLiteral("sans-serif")});
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

QFont monoFont(int px, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

} // namespace TalvikTheme
