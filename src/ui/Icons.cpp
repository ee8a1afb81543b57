/*
 * Turns symbol names into tinted pixmaps and icons by drawing one character of an icon font. A
 * name is looked up in a fixed table for its codepoint, the glyph is drawn centred in a
 * transparent square, and an icon gathers several such pixmaps for different pixel ratios. The
 * table and the font family name are function-local statics, built on first use and shared by
 * later calls. Loading fonts and making pixmaps need a QGuiApplication, so one must exist before
 * the first drawing call.
 */
#include "ui/Icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

namespace Icons {
namespace {

// The codepoint is a single UTF-16 unit, so only glyphs up to U+FFFF fit. The mirrored flag flips
// the drawing left to right, which lets sidebar.left and sidebar.right share 0xf114.
struct Glyph {
    char16_t codepoint;
    bool mirrored = false;
};

// Symbol name -> Material Icons codepoint (values from the font's own
// codepoints table).
const QHash<QString, Glyph> &table()
{
    static const QHash<QString, Glyph> t = {
        {QStringLiteral("waveform"), {0xe1b8}},                    // graphic_eq
        {QStringLiteral("translate"), {0xe8e2}},                   // translate
        {QStringLiteral("person.2"), {0xe7fb}},                    // people
        {QStringLiteral("cpu"), {0xe322}},                         // memory
        {QStringLiteral("arrow.triangle.2.circlepath"), {0xe627}}, // sync
        {QStringLiteral("slider.horizontal.3"), {0xe429}},         // tune
        {QStringLiteral("laptopcomputer"), {0xe31e}},              // laptop
        {QStringLiteral("cloud"), {0xe2bd}},                       // cloud
        {QStringLiteral("magnifyingglass"), {0xe8b6}},             // search
        {QStringLiteral("sidebar.left"), {0xf114, true}},          // view_sidebar, mirrored
        {QStringLiteral("sidebar.right"), {0xf114}},               // view_sidebar
        {QStringLiteral("mic"), {0xe02a}},                         // mic_none
        {QStringLiteral("mic.fill"), {0xe029}},                    // mic
        {QStringLiteral("doc.badge.plus"), {0xe89c}},              // note_add
        {QStringLiteral("stop.fill"), {0xe047}},                   // stop
        {QStringLiteral("waveform.badge.plus"), {0xe03b}},         // playlist_add
        {QStringLiteral("square.and.arrow.up"), {0xe6b8}},         // ios_share
        {QStringLiteral("arrow.clockwise"), {0xe5d5}},             // refresh
        {QStringLiteral("arrow.down.doc"), {0xe2c4}},              // file_download
        {QStringLiteral("record.circle.fill"), {0xe837}},          // radio_button_checked
        {QStringLiteral("play.fill"), {0xe037}},                   // play_arrow
        {QStringLiteral("pause.fill"), {0xe034}},                  // pause
        {QStringLiteral("exclamationmark.triangle"), {0xf083}},    // warning_amber
        {QStringLiteral("pencil"), {0xe3c9}},                      // edit
        {QStringLiteral("sparkles"), {0xe65f}},                    // auto_awesome
        {QStringLiteral("square"), {0xe835}},                      // check_box_outline_blank
        {QStringLiteral("trash"), {0xe92e}},                       // delete_outline
        {QStringLiteral("doc"), {0xe24d}},                         // insert_drive_file
        {QStringLiteral("doc.text"), {0xe873}},                    // description
        {QStringLiteral("doc.on.clipboard"), {0xe14f}},            // content_paste
        {QStringLiteral("clock.arrow.circlepath"), {0xe889}},      // history
        {QStringLiteral("xmark"), {0xe5cd}},                       // close
        {QStringLiteral("waveform.and.person.filled"), {0xe91f}},  // record_voice_over
        {QStringLiteral("waveform.and.mic"), {0xe8c8}},            // settings_voice
        {QStringLiteral("tray"), {0xe156}},                        // inbox
        {QStringLiteral("tray.and.arrow.down"), {0xe168}},         // move_to_inbox
        {QStringLiteral("star"), {0xe83a}},                        // star_border
        {QStringLiteral("star.fill"), {0xe838}},                   // star
        {QStringLiteral("macwindow.on.rectangle"), {0xe8aa}},      // picture_in_picture
        {QStringLiteral("calendar"), {0xe935}},                    // calendar_today
        {QStringLiteral("gearshape"), {0xe8b8}},                   // settings
    };
    return t;
}

// Tries the font files in order and returns the family name Qt reads from the first that loads.
// Failing both, a system font named Material Icons is used; without that either, it warns and
// returns an empty string.
QString loadFamily()
{
    static const char *const candidates[] = {
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
        "/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf",
    };
    for (const char *path : candidates) {
        if (!QFile::exists(QString::fromLatin1(path)))
            continue;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
        // A file that fails to load gives the id -1, which has no families, so the loop goes on to
        // the next candidate.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            return families.first();
    }
    if (QFontDatabase::families().contains(QStringLiteral("Material Icons")))
        return QStringLiteral("Material Icons");
    qWarning("Icons: the Material Design icon font is not installed (fonts-material-design-icons-iconfont)");
    return {};
}

const QString &family()
{
    // The search runs once, so a missing font is warned about once, and one installed later is not
    // noticed until the program restarts.
    static const QString f = loadFamily();
    return f;
}

} // namespace

bool fontAvailable()
{
    return !family().isEmpty();
}

bool has(const QString &sfSymbolName)
{
    return table().contains(sfSymbolName);
}

QPixmap pixmap(const QString &sfSymbolName, const QColor &color, int px, qreal devicePixelRatio)
{
    const auto it = table().constFind(sfSymbolName);
    // A missing font gives an empty pixmap without a warning here, as loadFamily() has already
    // given one; an unknown name warns on each call.
    if (it == table().constEnd() || family().isEmpty() || px <= 0) {
        if (it == table().constEnd())
            qWarning("Icons: no glyph for symbol \"%s\"", qPrintable(sfSymbolName));
        return {};
    }
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // The pixmap is sized in device pixels while the painter works in logical ones: px 16 at ratio
    // 2 makes 32 x 32 pixels, still drawn on as a 16 x 16 box.
    QPixmap pm(QSize(px, px) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f(family());
    f.setPixelSize(px);
    // Without this Qt could fill in a glyph the icon font lacks from some other font.
    f.setStyleStrategy(QFont::NoFontMerging);
    p.setFont(f);
    p.setPen(color);
    const QRectF box(0, 0, px, px);
    // Moving the origin to the right edge and flipping the axis maps x to px - x: at px 16 a point
    // at 4 lands at 12, so the glyph stays inside the box.
    if (it->mirrored) {
        p.translate(px, 0);
        p.scale(-1, 1);
    }
    p.drawText(box, Qt::AlignCenter, QString(QChar(it->codepoint)));
    return pm;
}

QIcon icon(const QString &sfSymbolName, const QColor &color, int px)
{
    QIcon out;
    // Stopping after the first empty pixmap keeps an unknown name from being warned about again
    // for the other ratios.
    const QPixmap one = pixmap(sfSymbolName, color, px, 1.0);
    if (one.isNull())
        return out;
    out.addPixmap(one);
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // A ratio such as 1.5 gets a drawing of its own, 24 pixels wide for px 16.
    if (dpr > 1.0)
        out.addPixmap(pixmap(sfSymbolName, color, px, dpr));
    out.addPixmap(pixmap(sfSymbolName, color, px, 2.0));
    return out;
}

} // namespace Icons
