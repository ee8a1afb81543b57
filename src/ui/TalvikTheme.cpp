/*
 * Builds the fonts and palette the views share and applies them to the whole application. The font
 * functions differ in family list and in how they take a size, but all of them set pixel sizes.
 * applyApplicationLook() puts the style, the palette and the default font in place, in that order.
 */
#include "ui/TalvikTheme.h"

#include "ui/OverlayScrollStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>
#include <cmath>

namespace TalvikTheme {

static QStringList textFamilies()
{
    return {QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans KR"), QStringLiteral("Noto Sans"),
            QStringLiteral("sans-serif")};
}

QFont font(int px, QFont::Weight weight)
{
    QFont f(textFamilies());
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

QFont fontF(double px, QFont::Weight weight)
{
    QFont f(textFamilies());
    // Rounds halves up, so 12.5 becomes 13 and 10.5 becomes 11. The floor of 1 matters because Qt
    // rejects a pixel size of zero or less.
    f.setPixelSize(std::max(1, int(std::lround(px))));
    f.setWeight(weight);
    return f;
}

QFont monoFont(int px, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The desktop's fixed font leads; the named faces serve as fallbacks when it is absent or
    // lacks a character.
    QStringList families{f.family(), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK KR"),
                         QStringLiteral("monospace")};
    f.setFamilies(families);
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

QFont digitsFont(int px, QFont::Weight weight)
{
    return monoFont(px, weight);
}

QPalette lightPalette()
{
    QPalette p;
    const QColor disabledText = ink3;
    p.setColor(QPalette::Window, canvasBg);
    p.setColor(QPalette::WindowText, ink);
    p.setColor(QPalette::Base, canvasBg);
    p.setColor(QPalette::AlternateBase, surface);
    p.setColor(QPalette::ToolTipBase, canvasBg);
    p.setColor(QPalette::ToolTipText, ink);
    p.setColor(QPalette::PlaceholderText, ink3);
    p.setColor(QPalette::Text, ink);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, ink);
    p.setColor(QPalette::BrightText, white);
    p.setColor(QPalette::Light, canvasBg);
    p.setColor(QPalette::Midlight, lineSoft);
    p.setColor(QPalette::Mid, line);
    p.setColor(QPalette::Dark, ink3);
    p.setColor(QPalette::Shadow, ink2);
    p.setColor(QPalette::Highlight, brand);
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, brand);
    p.setColor(QPalette::LinkVisited, brand);
    // setColor() without a group writes the active, inactive and disabled groups alike, so these
    // disabled colours must come after the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

void applyApplicationLook(QApplication &app)
{
    // If Fusion can't be created, the current style stays and the palette and font are still
    // applied. QApplication takes ownership of the new style.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new OverlayScrollStyle(fusion));
    // Set after the style, since changing the style can reset the palette.
    QApplication::setPalette(lightPalette());
    QApplication::setFont(font(13));
    Q_UNUSED(app);
}

} // namespace TalvikTheme
