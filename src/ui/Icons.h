#pragma once

#include "ui/TalvikTheme.h"

#include <QIcon>
#include <QPixmap>
#include <QString>

// Symbols named by their system symbol names ("waveform", "mic.fill" ...),
// drawn from the Material Design icon font (Debian package
// fonts-material-design-icons-iconfont), tinted with one colour.
namespace Icons {

// The icon for a symbol name, `px` logical pixels square; an empty icon when
// the name is unknown or the icon font is missing.
QIcon icon(const QString &sfSymbolName, const QColor &color = TalvikTheme::ink2, int px = 16);
// The same drawing as a pixmap at the given device pixel ratio.
QPixmap pixmap(const QString &sfSymbolName, const QColor &color = TalvikTheme::ink2, int px = 16,
               qreal devicePixelRatio = 1.0);
// Whether the name has a glyph in the table.
bool has(const QString &sfSymbolName);
// Whether the icon font could be loaded.
bool fontAvailable();

} // namespace Icons
