#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace {
QPointer<Pasteboard> g_override;

QClipboard *desktopClipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
} // namespace

Pasteboard *Pasteboard::general()
{
    if (g_override)
        return g_override;
    static SystemPasteboard *system = new SystemPasteboard(QCoreApplication::instance());
    return system;
}

void Pasteboard::setGeneral(Pasteboard *pasteboard)
{
    g_override = pasteboard;
}

SystemPasteboard::SystemPasteboard(QObject *parent) : Pasteboard(parent)
{
    if (QClipboard *cb = desktopClipboard()) {
        connect(cb, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changeCount;
        });
    }
}

QStringList SystemPasteboard::types() const
{
    QClipboard *cb = desktopClipboard();
    const QMimeData *data = cb ? cb->mimeData(QClipboard::Clipboard) : nullptr;
    return data ? data->formats() : QStringList();
}

std::optional<QString> SystemPasteboard::string() const
{
    QClipboard *cb = desktopClipboard();
    const QMimeData *data = cb ? cb->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void SystemPasteboard::setString(const QString &text)
{
    if (QClipboard *cb = desktopClipboard())
        cb->setText(text, QClipboard::Clipboard);
}
