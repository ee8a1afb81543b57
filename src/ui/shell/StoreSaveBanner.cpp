/*
 * Shows or hides a warning strip according to one string and tells assistive technology when that
 * string changes. The constructor builds the row and leaves it hidden; from then on setText()
 * drives it. The label itself holds the current text, so text() and the check for a change both
 * read it.
 */
#include "ui/shell/StoreSaveBanner.h"

#include "ui/Announcer.h"
#include "ui/Icons.h"
#include "ui/TalvikTheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>

namespace {

QAccessibleInterface *bannerFactory(const QString &className, QObject *object)
{
    // A null answer leaves the object to Qt's other factories; the static_cast below is valid only
    // for widgets.
    if (className != QLatin1String("StoreSaveBanner") || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::AlertMessage);
}

} // namespace

StoreSaveBanner::StoreSaveBanner(QWidget *parent)
    : QFrame(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(bannerFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("storeSaveBanner"));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, TalvikTheme::ink);
    setPalette(p);
    setFrameShape(QFrame::NoFrame);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setPixmap(
        Icons::pixmap(QStringLiteral("exclamationmark.triangle"), TalvikTheme::danger, 16, devicePixelRatioF()));
    m_icon->setFixedSize(16, 16);
    m_icon->setAccessibleName(QString());
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("storeSaveBanner.text"));
    m_label->setTextFormat(Qt::PlainText); // file paths are outside text
    m_label->setWordWrap(true);
    m_label->setFont(TalvikTheme::font(13, QFont::Medium));
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_label, 1);
    // The soft danger tint drawn opaque over white, and a bottom line that
    // parts it from the window's content.
    const QColor tint = TalvikTheme::dangerSoft;
    // Blends a channel with white by the tint's alpha, because name() below writes #rrggbb without
    // alpha: 205 at alpha 0.2 gives 255 - 50 * 0.2 = 245.
    const auto over = [&tint](int base, int c) { return qRound(base + (c - base) * tint.alphaF()); };
    const QColor background(over(255, tint.red()), over(255, tint.green()), over(255, tint.blue()));
    setStyleSheet(QStringLiteral("#storeSaveBanner { background: %1; border: none; border-bottom: 1px solid %2; }")
                      .arg(background.name(), TalvikTheme::danger.name()));
    // An explicit hide keeps the banner down when its parent is shown, until setText() brings it
    // up.
    hide();
}

void StoreSaveBanner::setText(const QString &text)
{
    if (text == m_label->text())
        return;
    m_label->setText(text);
    setAccessibleName(text);
    setVisible(!text.isEmpty());
    // Tested after setVisible(): inside a window that is not shown, isVisible() stays false and
    // nothing is announced.
    if (!text.isEmpty() && isVisible()) {
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
        // What screen readers speak: a notification that appears.
        Announcer::say(this, text);
    }
}

QString StoreSaveBanner::text() const
{
    return m_label->text();
}
