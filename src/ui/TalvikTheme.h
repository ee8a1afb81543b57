#pragma once

#include <QColor>
#include <QFont>

class QApplication;
class QPalette;

// The colours and fonts of every view.
namespace TalvikTheme {

inline QColor rgb(unsigned v, double alpha = 1.0)
{
    QColor c(int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff));
    c.setAlphaF(float(alpha));
    return c;
}

inline const QColor brand = rgb(0x4C1ED5);
inline const QColor brandSoft = rgb(0x4C1ED5, 0.09);
inline const QColor railBg = rgb(0xF5F5F5);
inline const QColor canvasBg = rgb(0xFFFFFF);
inline const QColor surface = rgb(0xF4F4F5);
inline const QColor surfaceHover = rgb(0xECECEE);
inline const QColor ink = rgb(0x171717);
inline const QColor ink2 = rgb(0x52525B);
inline const QColor ink3 = rgb(0x71717A);
inline const QColor line = rgb(0xE4E4E7);
inline const QColor lineSoft = rgb(0xF0F0F2);
inline const QColor danger = rgb(0xDC2626);
inline const QColor dangerSoft = rgb(0xDC2626, 0.1);
inline const QColor success = rgb(0x15803D);
inline const QColor warning = rgb(0xB45309);
inline const QColor white = rgb(0xFFFFFF);
inline const QColor black = rgb(0x000000);

// Plain black at the given opacity, for backdrops and shadows.
inline QColor shade(double alpha) { return rgb(0x000000, alpha); }

// A font of `px` logical pixels (sizes are pixels, never points). The family
// list puts the CJK face first so Hangul and Latin come from one design.
QFont font(int px, QFont::Weight weight = QFont::Normal);
// For fractional sizes (12.5, 10.5 ...): the nearest size the platform can
// render, still in pixels.
QFont fontF(double px, QFont::Weight weight = QFont::Normal);
QFont monoFont(int px, QFont::Weight weight = QFont::Normal);
// Digits of equal width for clocks and counters. Qt 6.4 has no OpenType
// feature switch, so this is the fixed-width face.
QFont digitsFont(int px, QFont::Weight weight = QFont::Normal);

// The light palette every window uses whatever the desktop's colour scheme.
QPalette lightPalette();
// Fusion style, the light palette and the default text font for the whole
// application. Call once right after the QApplication exists.
void applyApplicationLook(QApplication &app);

} // namespace TalvikTheme
