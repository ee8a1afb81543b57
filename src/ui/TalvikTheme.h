#pragma once

#include <QColor>
#include <QFont>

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

// A font of `px` logical pixels (sizes are pixels, never points).
QFont font(int px, QFont::Weight weight = QFont::Normal);
QFont monoFont(int px, QFont::Weight weight = QFont::Normal);

} // namespace TalvikTheme
