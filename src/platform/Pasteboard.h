#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// The general pasteboard: the desktop's CLIPBOARD selection. Its change
// count is our own, raised each time the CLIPBOARD content changes (another
// program takes it, or we write it); the PRIMARY selection (a mere mouse
// selection) never counts. Main thread only.
//
// Without a GUI application (QGuiApplication) nothing changes: the count
// stays, there are no types and no text, and writing does nothing.
class Pasteboard : public QObject {
    Q_OBJECT
public:
    explicit Pasteboard(QObject *parent = nullptr) : QObject(parent) {}

    virtual int changeCount() const = 0;
    // The format names of the current content (MIME types, or X11 target
    // names as the owner offered them).
    virtual QStringList types() const = 0;
    // The plain text of the current content; none when it has no text.
    virtual std::optional<QString> string() const = 0;
    // Replaces the content with this plain text.
    virtual void setString(const QString &text) = 0;

    // The process's pasteboard: the desktop clipboard, or the one a test set.
    static Pasteboard *general();
    // Tests put their own pasteboard in place; nullptr restores the desktop one.
    static void setGeneral(Pasteboard *pasteboard);
};

// The desktop clipboard through QClipboard.
class SystemPasteboard : public Pasteboard {
    Q_OBJECT
public:
    explicit SystemPasteboard(QObject *parent = nullptr);

    int changeCount() const override { return m_changeCount; }
    QStringList types() const override;
    std::optional<QString> string() const override;
    void setString(const QString &text) override;

private:
    int m_changeCount = 0;
};
